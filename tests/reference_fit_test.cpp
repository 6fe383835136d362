// The continuous calibration from a reference thermometer: the fit converges on the board's k and
// offset from samples at changing loads, the quality follows its errors, and templates in Home
// Assistant's form pick a payload's field.
#include <gtest/gtest.h>

#include <cmath>

#include "derived/reference_fit.h"
#include "reference_thermometer.h"

namespace publisher {
namespace {

// A board with heating k and the board's own warming, at a room of `room_c`.
double BoardC(double k, double own_c, double room_c, double cpu_c) {
  return room_c + k * (cpu_c - room_c) + own_c;
}

TEST(ReferenceFit, ConvergesOnTheBoardFromNothingAtChangingLoads) {
  for (const double k : {0.15, 0.25, 0.35}) {
    ReferenceFit fit(std::nullopt);
    for (int minute = 0; minute < 60; ++minute) {
      const double cpu = minute % 20 < 10 ? 45.0 : 75.0;
      const double room = 21.0 + 0.5 * std::sin(minute / 30.0);
      fit.Add(BoardC(k, 0.4, room, cpu), cpu, room);
    }
    const auto result = fit.Fit();
    ASSERT_TRUE(result) << k;
    EXPECT_NEAR(result->k, k, 1e-3);
    EXPECT_NEAR(result->offset_c, -0.4 / (1 - k), 1e-2);
    EXPECT_LT(*fit.Quality(), 2.0);
  }
}

TEST(ReferenceFit, NoFitFromTooFewSamplesAndTheQualityTellsABadReference) {
  ReferenceFit fit(std::nullopt);
  for (int i = 0; i < 9; ++i) fit.Add(30.0 + i, 45.0 + 3 * i, 21.0);
  EXPECT_FALSE(fit.Fit());
  // A calibrated board whose reference is 2 °C off: the errors say so.
  TemperatureCalibration calibrated{0.25, 0.0, 0.0, 180.0, {}};
  ReferenceFit checked(calibrated);
  for (int i = 0; i < 5; ++i) checked.Add(BoardC(0.25, 0.0, 21.0, 45.0), 45.0, 23.0);
  EXPECT_GT(*checked.Quality(), 1.0);
}

TEST(ReferenceTemplate, HomeAssistantsFormPicksTheField) {
  EXPECT_EQ(TemplateFields("{{ value_json.temperature }}"), (std::vector<std::string>{"temperature"}));
  EXPECT_EQ(TemplateFields("{{value_json.air.temp_c}}"), (std::vector<std::string>{"air", "temp_c"}));
  for (const char* bad : {"value_json.temperature", "{{ value_json }}", "{{ value_json.a..b }}",
                          "{{ value_json.t | float }}", "{{ value.temperature }}"})
    EXPECT_FALSE(TemplateFields(bad)) << bad;
  EXPECT_EQ(ReferenceValue(R"({"temperature": 21.4, "humidity": 40})", {"temperature"}), 21.4);
  EXPECT_EQ(ReferenceValue(R"({"air": {"temp": -3.5}})", {"air", "temp"}), -3.5);
  EXPECT_EQ(ReferenceValue("21.25", {}), 21.25);
  for (const char* payload :
       {"unavailable", R"({"temperature": "21"})", R"({"humidity": 40})", R"({"temperature": 150})"})
    EXPECT_FALSE(ReferenceValue(payload, {"temperature"})) << payload;
  EXPECT_FALSE(ReferenceValue("150", {}));
}

}  // namespace
}  // namespace publisher
