// The reference thermometer's messages: templates in Home Assistant's form pick a payload's field,
// payloads that give no room temperature are refused with the reason, and said ever more rarely.
#include "reference_thermometer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace publisher {
namespace {

using Fields = std::vector<std::string>;

// Each dotted name after value_json becomes one element of the path, so air.temp_c gives two, and
// blanks outside or inside the braces don't matter. Comparing the result with a plain Fields also
// fails if the template was refused.
TEST(ReferenceTemplate, HomeAssistantsFormPicksTheField) {
  EXPECT_EQ(TemplateFields("{{ value_json.temperature }}"), Fields{"temperature"});
  EXPECT_EQ(TemplateFields("  {{value_json.air.temp_c}} "), (Fields{"air", "temp_c"}));
  // Refused here are missing or unclosed braces, no field at all, an empty name before, between or
  // after dots, a filter, another root than value_json, and index brackets.
  for (const char* bad : {"value_json.temperature", "{{ value_json }}", "{{ value_json. }}",
                          "{{ value_json.a..b }}", "{{ value_json.t | float }}",
                          "{{ value.temperature }}", "{{ value_json['t'] }}", "{{ value_json.a.b"})
    EXPECT_FALSE(TemplateFields(bad)) << bad;
}

struct Payload {
  const char* payload;
  // With no fields the whole payload has to be the number; otherwise they are the path down into
  // its JSON.
  Fields fields;
  std::optional<double> celsius;
  const char* problem;
};

TEST(ReferencePayload, GivesTheRoomsTemperatureOrWhyNot) {
  // One byte over the limit. The expected reason is the length and not "is not a number", so the
  // size is judged before the digits are parsed.
  const std::string huge(kLongestReferencePayload + 1, '1');
  // At 4000 bytes this is under the limit and does reach the parser, 2000 levels deep; the reason
  // quotes only its beginning and gives the full size.
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  // The table keeps bare pointers into huge and deep, so both strings must outlive it. The payload
  // 85 is accepted, so the upper bound belongs to the range.
  const std::vector<Payload> cases = {
      {R"({"temperature": 21.4, "humidity": 40})", {"temperature"}, 21.4, ""},
      {R"({"air": {"temp": -3.5}})", {"air", "temp"}, -3.5, ""},
      {" 21.25\n", {}, 21.25, ""},
      {"85", {}, 85.0, ""},
      {"unavailable",
       {"temperature"},
       std::nullopt,
       "'unavailable' has no number at value_json.temperature"},
      {"unavailable", {}, std::nullopt, "'unavailable' is not a number"},
      {R"({"temperature": "21"})",
       {"temperature"},
       std::nullopt,
       R"('{"temperature": "21"}' has no number at value_json.temperature)"},
      {R"({"air": 21})",
       {"air", "temp"},
       std::nullopt,
       R"('{"air": 21}' has no number at value_json.air.temp)"},
      {"150", {}, std::nullopt, "gives 150 °C, outside a room's -40 to 85 °C"},
      {R"({"t": -273.15})", {"t"}, std::nullopt, "gives -273.15 °C, outside a room's -40 to 85 °C"},
      {"1e999", {}, std::nullopt, "'1e999' is not a number"},
      {"", {}, std::nullopt, "'' is not a number"},
      {deep.c_str(),
       {},
       std::nullopt,
       "'[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[...' (4000 bytes) is not a "
       "number"},
      {huge.c_str(), {}, std::nullopt, "is 4097 bytes long"},
  };
  for (const Payload& c : cases) {
    const ReferenceRead read = ReadReference(c.payload, c.fields);
    EXPECT_EQ(read.celsius, c.celsius) << c.payload;
    EXPECT_EQ(read.problem, c.problem) << c.payload;
  }
}

TEST(ReferenceThermometer, KeepsTheLatestAndSaysRefusalsEverMoreRarely) {
  std::vector<std::string> lines;
  // The callback writes to lines by reference, so lines is declared first and outlives the
  // thermometer. The topic's line feed must come out escaped, keeping each report on one line.
  ReferenceThermometer thermometer("room/t\n", {"temperature"},
                                   [&lines](const std::string& line) { lines.push_back(line); });
  EXPECT_FALSE(thermometer.Latest());
  thermometer.Offer(R"({"temperature": 20.5})");
  ASSERT_TRUE(thermometer.Latest());
  EXPECT_EQ(thermometer.Latest()->celsius, 20.5);
  EXPECT_EQ(thermometer.Latest()->given, 1u);
  thermometer.Offer("offline");
  EXPECT_FALSE(thermometer.Latest()) << "an old temperature outlives the sensor's going away";
  // With "offline" these make 121 refusals, but only the 1st, 10th and 100th are reported: three
  // lines.
  for (int i = 0; i < 120; ++i) thermometer.Offer(R"({"temperature": 900})");
  thermometer.Offer(R"({"temperature": 21})");
  ASSERT_TRUE(thermometer.Latest());
  EXPECT_EQ(thermometer.Latest()->celsius, 21.0);
  EXPECT_EQ(thermometer.Latest()->given, 2u) << "only temperatures count as given";
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[0],
      "the reference's message on 'room/t\\x0a' 'offline' has no number at value_json.temperature; "
      "no temperature from it (1 such message so far)");
  // The tenth refusal is the ninth of the loop: the count runs on across different reasons, and
  // the line gives the reason of the message that reached the mark.
  EXPECT_EQ(
      lines[1],
      "the reference's message on 'room/t\\x0a' gives 900 °C, outside a room's -40 to 85 °C; no "
      "temperature from it (10 such messages so far)");
  EXPECT_NE(lines[2].find("(100 such messages so far)"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace publisher
