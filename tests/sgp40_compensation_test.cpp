// Humidity compensation of the SGP40: the measure command's two parameter words for a humidity and
// a temperature, the words taken from the BME280's last values, and what goes over the bus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "BME280.h"
#include "SGP40.h"
#include "test_names.h"
#include "virtual_board.h"

namespace {

// The compensation words as they go on the wire: "hh hh cc tt tt cc".
std::string wire(const SGP40_Compensation& c) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x %02x %02x %02x %02x %02x", c.humidity.msb, c.humidity.lsb,
                c.humidity.crc, c.temperature.msb, c.temperature.lsb, c.temperature.crc);
  return text;
}

struct EncodingCase {
  const char* name;
  double humidity_pct;
  double temperature_c;
  std::string words;
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class Sgp40Encoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(Sgp40Encoding, TicksRoundedAndClampedEachWithItsCrc) {
  EXPECT_EQ(wire(SGP40_Compensation_Of(GetParam().humidity_pct, GetParam().temperature_c)),
            GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Sgp40Encoding,
    testing::Values(
        // 50 % is 32767.5 ticks, 25 degrees C exactly 26214: the chip's default words.
        EncodingCase{"Defaults", 50.0, 25.0, "80 00 a2 66 66 93"},
        EncodingCase{"BottomOfTheRanges", 0.0, -45.0, "00 00 81 00 00 81"},
        EncodingCase{"TopOfTheRanges", 100.0, 130.0, "ff ff ac ff ff ac"},
        EncodingCase{"BelowTheRangesClamped", -3.0, -60.0, "00 00 81 00 00 81"},
        EncodingCase{"AboveTheRangesClamped", 104.0, 150.0, "ff ff ac ff ff ac"},
        // 29490.75 and 25090.54 ticks round up; 28086.43 rounds down.
        EncodingCase{"RoundedUp", 45.0, 22.0, "73 33 01 62 03 5e"},
        EncodingCase{"RoundedDown", 80.0, 30.0, "cc cc a5 6d b6 8d"},
        EncodingCase{"NotANumberGivesTheDefault", NAN, NAN, "80 00 a2 66 66 93"},
        EncodingCase{"InfinityClamped", INFINITY, -INFINITY, "ff ff ac 00 00 81"}),
    [](const auto& info) { return test::readable_name(info.param.name); });

TEST(Sgp40Encoding, DefaultWordsAreThoseOfTheFixedFrame) {
  const SGP40_Compensation defaults = SGP40_Default_Compensation();
  EXPECT_EQ(wire(defaults), "80 00 a2 66 66 93");
  EXPECT_EQ(std::vector<uint8_t>(WITHOUT_HUM_COMP + 2, WITHOUT_HUM_COMP + 8),
            (std::vector<uint8_t>{defaults.humidity.msb, defaults.humidity.lsb, defaults.humidity.crc,
                                  defaults.temperature.msb, defaults.temperature.lsb,
                                  defaults.temperature.crc}));
}

// Given BME280 values in pres_raw ([1] degrees C, [2] %RH), the frame on the bus.
class Sgp40Bme280Compensation : public testing::Test {
 protected:
  void SetUp() override { board = &test::install_virtual_board(); }
  std::string sent_frame(bool bme280_ok) {
    board->trace().clear();
    const SGP40_Compensation compensation = SGP40_Compensation_From_BME280(bme280_ok);
    SGP40_value_with(&compensation);
    const auto transfers = board->trace().transfers();
    return transfers.empty() ? "" : transfers.front();
  }
  void set_air(double humidity_pct, double temperature_c) {
    auto air = sim::still_conditions();
    air.humidity_pct = humidity_pct;
    air.temperature_c = temperature_c;
    board->set_scene(std::make_unique<sim::FixedScene>(air));
  }
  sim::Board* board = nullptr;
};

TEST_F(Sgp40Bme280Compensation, SendsTheBme280sLastValuesOrTheDefaultsWhenItFails) {
  pres_raw[0] = 1013.25;
  pres_raw[1] = 30.0;
  pres_raw[2] = 80.0;
  EXPECT_EQ(sent_frame(true), "0x59 w 26 0f cc cc a5 6d b6 8d");
  EXPECT_EQ(sent_frame(false), "0x59 w 26 0f 80 00 a2 66 66 93");
}

TEST_F(Sgp40Bme280Compensation, MeasuresWithTheWordsAndWaitsAsTheFixedFrameDoes) {
  pres_raw[1] = 22.0;
  pres_raw[2] = 45.0;
  const SGP40_Compensation compensation = SGP40_Compensation_From_BME280(true);
  SGP40_value_with(&compensation);
  const std::vector<std::string> expected = {"lgI2cOpen bus=1 addr=89 flags=0",
                                             "0x59 w 26 0f 73 33 01 62 03 5e", "lguSleep 0.250000"};
  const auto calls = board->trace().compact();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), expected);
  char answer[32];
  std::snprintf(answer, sizeof answer, "0x59 w 00 r %02x %02x", gas >> 8, gas & 0xFF);
  EXPECT_TRUE(calls[3].starts_with(answer)) << calls[3] << " gas " << gas;
}

// Damp warm air through the BME280 model and the SGP40 model: with the BME280's words the water
// vapour drops out and the signal reads the baseline of clean air; with the defaults it reads
// as gas.
TEST_F(Sgp40Bme280Compensation, TheBme280sWordsCancelTheHumidityOfTheAir) {
  set_air(80.0, 30.0);
  BME280_Init();
  BME280_value();
  ASSERT_NEAR(pres_raw[2], 80.0, 0.5);
  ASSERT_NEAR(pres_raw[1], 30.0, 0.1);
  const SGP40_Compensation compensation = SGP40_Compensation_From_BME280(true);
  EXPECT_NEAR(SGP40_Raw_With(&compensation), 30000, 5);
  EXPECT_LT(raw(), 30000 - 500);
}

}  // namespace
