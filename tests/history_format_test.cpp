// The history's numbers as the web server sends them: fixed decimals, rounded half away from zero,
// exactly as a plain scale-round-print would write them, in the JSON's columns and the CSV's rows.
#include "history_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace publisher {
namespace {

// Checks how the history's numbers become text, first one by one and then inside whole outputs.
// The table drives AppendFixed with chosen values, and a random run compares it with PlainFixed, a
// second route to the same text. The JSON and CSV tests format the one result that TwoRows builds
// and take their expected readings from PlainFixed too, so PlainFixed has to keep the same
// rounding and sign rules as the table.
struct FixedCase {
  double value;
  int decimals;
  const char* text;
};

const FixedCase kFixedCases[] = {
    {1006.53, 2, "1006.53"},
    {0.05, 2, "0.05"},
    {-0.05, 2, "-0.05"},
    {0.0, 3, "0.000"},
    {-0.0, 1, "0.0"},
    {-0.004, 2, "0.00"},  // rounds to no hundredths at all: no sign
    {7.0, 0, "7"},
    {-12.5, 0, "-13"},  // half away from zero
    {99.995, 1, "100.0"},
    {20.1, 2, "20.10"},
    {123456789012.345, 3, "123456789012.345"},
    {0.000123, 6, "0.000123"},
    {999999999999999.0, 0, "999999999999999"},
    {1e15, 0, "1000000000000000"},  // from here the double is printed as it is
    {-2.5e16, 1, "-25000000000000000.0"},
    {std::numeric_limits<double>::infinity(), 2, "inf"},
    {std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
};

TEST(AppendFixedTest, WritesTheRoundedValueWithItsDecimals) {
  for (const FixedCase& c : kFixedCases) {
    // The leading x catches a call that replaces the string instead of appending to it.
    std::string text = "x";
    AppendFixed(&text, c.value, c.decimals);
    EXPECT_EQ(text, std::string("x") + c.text) << c.value << " with " << c.decimals;
  }
}

// Scale, round, print the whole number, put the point in.
std::string PlainFixed(double value, int decimals) {
  // The scaled value has to fit int64_t, because converting a larger one, an infinity or a NaN is
  // undefined. The random test stays within about 1e8 * 1e6 = 1e14.
  const auto units = static_cast<int64_t>(std::round(value * std::pow(10.0, decimals)));
  std::string digits = std::to_string(units < 0 ? -units : units);
  const auto places = static_cast<size_t>(decimals);
  // One digit must stand before the point. For 0.05 with 2 decimals digits is "5", so two zeros go
  // in front and "005" is cut into "0" and "05".
  if (digits.size() <= places) digits = std::string(places + 1 - digits.size(), '0') + digits;
  // The sign follows the rounded units, not value: -0.004 with 2 decimals has 0 units and so no
  // minus.
  std::string text = units < 0 ? "-" : "";
  text.append(digits, 0, digits.size() - places);
  if (places > 0) (text += '.').append(digits, digits.size() - places, places);
  return text;
}

TEST(AppendFixedTest, AgreesWithAPlainScaleRoundAndPrintOverRandomValues) {
  std::mt19937_64 random(2412);
  std::uniform_int_distribution<int> decimals(0, 6);
  // Drawing the exponent spreads the values evenly over the magnitudes from 1e-7 to 1e8. The
  // smallest ones round to zero, which also tries the rule for the sign.
  std::uniform_real_distribution<double> exponent(-7.0, 8.0);
  std::bernoulli_distribution negative(0.5);
  for (int i = 0; i < 100'000; ++i) {
    const double value = (negative(random) ? -1.0 : 1.0) * std::pow(10.0, exponent(random));
    const int places = decimals(random);
    std::string text;
    AppendFixed(&text, value, places);
    ASSERT_EQ(text, PlainFixed(value, places)) << value << " with " << places;
  }
}

// Two rows one step apart. The first has a value in each column, starting with -0.0 in column 0;
// the second leaves the odd columns null and marks the last chip.
HistoryReader::Result TwoRows() {
  HistoryReader::Result result;
  result.step_ms = 10'000;
  result.rows.resize(2);
  result.rows[0].time_ms = 1'714'566'890'000;
  result.rows[0].cycles = 17;
  result.rows[1].time_ms = 1'714'566'900'000;
  result.rows[1].cycles = 3;
  for (size_t c = 0; c < kColumnCount; ++c) {
    result.rows[0].values[c] = -0.5 * static_cast<double>(c);
    if (c % 2 == 0) result.rows[1].values[c] = 1000.25 + static_cast<double>(c);
  }
  result.rows[1].chip_not_ok[kChipCount - 1] = 1;
  return result;
}

TEST(HistoryJsonTest, HoldsOneArrayPerColumnWithNullsAndTheChips) {
  const HistoryReader::Result result = TwoRows();
  const std::string text = HistoryJson(result);
  // rfind from position 0 finds the text only at the start. The step goes out in seconds (10,000
  // ms as 10) while the times stay in milliseconds.
  EXPECT_EQ(text.rfind(R"({"step":10,"minutes":false,"time":[1714566890000,1714566900000],)"
                       R"("cycles":[17,3],"values":{")",
                       0),
            0u)
      << text.substr(0, 120);
  const auto json = nlohmann::json::parse(text);
  for (size_t c = 0; c < kColumnCount; ++c) {
    const HistoryColumn& column = kHistoryColumns[c];
    const std::string second =
        c % 2 == 0 ? PlainFixed(1000.25 + static_cast<double>(c), column.decimals()) : "null";
    std::string array = std::string("\"") + column.name + "\":[";
    ((array += PlainFixed(-0.5 * static_cast<double>(c), column.decimals())) += ',') += second;
    // The raw text is searched because parsing would lose trailing zeros. The closing bracket
    // makes sure that the array ends after the second row.
    EXPECT_NE(text.find(array + ']'), std::string::npos) << column.name;
  }
  for (size_t chip = 0; chip < kChipCount; ++chip)
    EXPECT_EQ(json["chips_not_ok"][DEV_CHIPS[chip].key],
              nlohmann::json::array({0, chip == kChipCount - 1 ? 1 : 0}));
}

TEST(HistoryCsvTest, HoldsAHeaderAndOneLinePerRowWithEmptyNulls) {
  const std::string text = HistoryCsv(TwoRows());
  std::string header = "time,cycles";
  std::string first = "2024-05-01T12:34:50.000Z,17";
  std::string second = "2024-05-01T12:35:00.000Z,3";
  for (size_t c = 0; c < kColumnCount; ++c) {
    const int decimals = kHistoryColumns[c].decimals();
    header += std::string(",") + kHistoryColumns[c].name;
    (first += ',') += PlainFixed(-0.5 * static_cast<double>(c), decimals);
    second += ',';
    // A null leaves nothing after its comma, so later columns keep their places.
    if (c % 2 == 0) second += PlainFixed(1000.25 + static_cast<double>(c), decimals);
  }
  for (size_t chip = 0; chip < kChipCount; ++chip) {
    header += std::string(",") + DEV_CHIPS[chip].key + "_not_ok";
    first += ",0";
    second += chip == kChipCount - 1 ? ",1" : ",0";
  }
  EXPECT_EQ(text, header + "\r\n" + first + "\r\n" + second + "\r\n");
}

}  // namespace
}  // namespace publisher
