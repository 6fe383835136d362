// What the publisher makes of a cycle's samples before the checks judge them: the BME280's
// physical range, and each chip's overflow.
#include <gtest/gtest.h>

#include <cstring>

#include "publish_checks.h"

namespace {

struct RangeCase {
  double pressure_hpa, temperature_c, humidity_pct;
  bool in_range;
};

TEST(Bme280Range, IsTheChipsOperatingRangeBoundsIncluded) {
  for (const RangeCase c : {RangeCase{1013.25, 22.0, 45.0, true}, RangeCase{300.0, -40.0, 0.0, true},
                            RangeCase{1100.0, 85.0, 100.0, true}, RangeCase{299.99, 22.0, 45.0, false},
                            RangeCase{1100.01, 22.0, 45.0, false}, RangeCase{1013.25, -40.01, 45.0, false},
                            RangeCase{1013.25, 85.01, 45.0, false}, RangeCase{0.0, 22.0, 45.0, false},
                            RangeCase{1013.25, 22.0, 100.01, false}})
    EXPECT_EQ(publisher::Bme280InRange(c.pressure_hpa, c.temperature_c, c.humidity_pct), c.in_range)
        << c.pressure_hpa << " hPa " << c.temperature_c << " C " << c.humidity_pct << " %";
}

// A BME280 value out of range, the TSL2591's saturated channel, the LTR390's full-scale count and
// the AK09916's overflow bit become the checks' out-of-range and saturated flags.
TEST(CycleSamples, CarryEachChipsRangeAndOverflow) {
  Sensor_Sample_Readings readings;
  std::memset(&readings, 0, sizeof readings);
  readings.values = {1013.25, 22.0, 45.0, 320, 144, 30000, {}, {}, {}, {}};
  auto samples = publisher::SamplesOf(readings);
  EXPECT_FALSE(samples[DEV_CHIP_BME280].out_of_range);
  EXPECT_FALSE(samples[DEV_CHIP_TSL2591].saturated);
  EXPECT_FALSE(samples[DEV_CHIP_LTR390].saturated);
  EXPECT_FALSE(samples[DEV_CHIP_AK09916].saturated);
  readings.values.temperature_c = 85.5;
  readings.lux_saturated = true;
  readings.values.uv = 0xFFFFF;
  readings.magn_overflow = true;
  samples = publisher::SamplesOf(readings);
  EXPECT_TRUE(samples[DEV_CHIP_BME280].out_of_range);
  EXPECT_TRUE(samples[DEV_CHIP_TSL2591].saturated);
  EXPECT_TRUE(samples[DEV_CHIP_LTR390].saturated);
  EXPECT_TRUE(samples[DEV_CHIP_AK09916].saturated);
}

}  // namespace
