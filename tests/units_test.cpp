// Raw counts to SI units against the chips' datasheet figures, and the dew point.
#include "units.h"

#include "derived/dew_point.h"
#include "derived/uv_index.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace publisher {
namespace {

struct Conversion {
  std::string name;
  double (*convert)(int16_t);
  int16_t count;
  double expected;
};

void PrintTo(const Conversion& param, std::ostream* out) { *out << param.name; }

class CountToUnit : public testing::TestWithParam<Conversion> {};

TEST_P(CountToUnit, MatchesTheDatasheet) {
  EXPECT_NEAR(GetParam().convert(GetParam().count), GetParam().expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Datasheets, CountToUnit,
                         testing::Values(
                             // ICM-20948 at +-2 g: 16384 LSB/g.
                             Conversion{"AccelOneG", AccelerationG, 16384, 1.0},
                             Conversion{"AccelMinusHalfG", AccelerationG, -8192, -0.5},
                             Conversion{"AccelFullScale", AccelerationG, -32768, -2.0},
                             Conversion{"AccelOneCount", AccelerationG, 1, 6.103515625e-05},
                             // ICM-20948 at +-1000 deg/s: 32.8 LSB/(deg/s).
                             Conversion{"GyroTenDps", RotationDps, 328, 10.0},
                             Conversion{"GyroMinusOneDps", RotationDps, -33, -33 / 32.8},
                             Conversion{"GyroFullScale", RotationDps, 32767, 32767 / 32.8},
                             // AK09916: 0.15 uT/LSB, measurement range +-4912 uT at +-32752 counts.
                             Conversion{"MagOneCount", MagneticMicrotesla, 1, 0.15},
                             Conversion{"MagRangeTop", MagneticMicrotesla, 32752, 4912.8},
                             Conversion{"MagRangeBottom", MagneticMicrotesla, -32752, -4912.8},
                             Conversion{"MagEarthField", MagneticMicrotesla, 300, 45.0}),
                         [](const testing::TestParamInfo<Conversion>& info) {
                           return info.param.name;
                         });

TEST(UvIndex, DatasheetSensitivityAtGain18And20Bits) {
  EXPECT_DOUBLE_EQ(UvCountsPerIndex(18, 20), 2300.0);
  // The conversion time halves with each resolution bit less, and the count with it.
  EXPECT_DOUBLE_EQ(UvCountsPerIndex(18, 18), 575.0);
  EXPECT_DOUBLE_EQ(UvCountsPerIndex(1, 20), 2300.0 / 18.0);
}

TEST(UvIndex, TheSetUpsGainThreeAt20BitsGivesAbout383CountsPerIndex) {
  EXPECT_NEAR(kUvCountsPerIndex, 383.33, 0.01);
  EXPECT_DOUBLE_EQ(UvIndex(0), 0.0);
  EXPECT_NEAR(UvIndex(383), 1.0, 0.001);
  EXPECT_NEAR(UvIndex(2300), 6.0, 1e-9);
  // The top of the 20-bit range.
  EXPECT_NEAR(UvIndex(1048575), 2735.4, 0.1);
}

// The units follow the register values the drivers write: a different gain, resolution or full
// scale in a driver's header gives a different conversion, never a stale copy.
struct DriverSetting {
  std::string name;
  double derived;   // from the register value
  double expected;  // the datasheet's sensitivity for it
};

void PrintTo(const DriverSetting& param, std::ostream* out) { *out << param.name; }

class DerivedFromTheDriver : public testing::TestWithParam<DriverSetting> {};

TEST_P(DerivedFromTheDriver, MatchesTheDatasheet) {
  EXPECT_DOUBLE_EQ(GetParam().derived, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, DerivedFromTheDriver,
    testing::Values(
        // ALS_UVS_GAIN 0..4: gain 1, 3, 6, 9, 18 at 20 bits (ALS_UVS_MEAS_RATE 0x06).
        DriverSetting{"UvGain1", UvCountsPerIndexFor(0x00, 0x06), 2300.0 / 18.0},
        DriverSetting{"UvGain3", UvCountsPerIndexFor(0x01, 0x06), 2300.0 * 3 / 18.0},
        DriverSetting{"UvGain6", UvCountsPerIndexFor(0x02, 0x06), 2300.0 * 6 / 18.0},
        DriverSetting{"UvGain9", UvCountsPerIndexFor(0x03, 0x06), 2300.0 * 9 / 18.0},
        DriverSetting{"UvGain18", UvCountsPerIndexFor(0x04, 0x06), 2300.0},
        // ALS_UVS_MEAS_RATE bits 6:4: 18 bits (100 ms) and 13 bits at gain 18.
        DriverSetting{"UvResolution18", UvCountsPerIndexFor(0x04, 0x22), 575.0},
        DriverSetting{"UvResolution13", UvCountsPerIndexFor(0x04, 0x52), 2300.0 / 128.0},
        // GYRO_CONFIG_1 / ACCEL_CONFIG FS_SEL, bits 2:1, beside DLPFCFG 6 and FCHOICE.
        DriverSetting{"Gyro250", icm20948GyroCountsPerDps(0x31), 131.0},
        DriverSetting{"Gyro1000", icm20948GyroCountsPerDps(0x35), 32.8},
        DriverSetting{"Gyro2000", icm20948GyroCountsPerDps(0x37), 16.4},
        DriverSetting{"Accel2g", icm20948AccelCountsPerG(0x31), 16384.0},
        DriverSetting{"Accel16g", icm20948AccelCountsPerG(0x37), 2048.0},
        // What the set-up writes is what the units use.
        DriverSetting{"SetUpUv", kUvCountsPerIndex,
                      UvCountsPerIndexFor(LTR390_GAIN_SETTING, LTR390_MEAS_RATE_SETTING)},
        DriverSetting{"SetUpGyro", RotationDps(328) * 32.8 / 328,
                      32.8 / icm20948GyroCountsPerDps(ICM20948_GYRO_CONFIG_1_VALUE)},
        DriverSetting{"SetUpAccel", AccelerationG(16384),
                      16384 / icm20948AccelCountsPerG(ICM20948_ACCEL_CONFIG_VALUE)}),
    [](const testing::TestParamInfo<DriverSetting>& info) { return info.param.name; });

struct DewPointCase {
  std::string name;
  double temperature_c;
  double humidity_pct;
  double dew_point_c;  // from the Buck equation, an independent formula
};

void PrintTo(const DewPointCase& param, std::ostream* out) { *out << param.name; }

class DewPoint : public testing::TestWithParam<DewPointCase> {};

TEST_P(DewPoint, AgreesWithTheBuckEquationWithinATenth) {
  const std::optional<double> dew_point =
      DewPointC(GetParam().temperature_c, GetParam().humidity_pct);
  ASSERT_TRUE(dew_point.has_value());
  EXPECT_NEAR(*dew_point, GetParam().dew_point_c, 0.1);
}

INSTANTIATE_TEST_SUITE_P(KnownValues, DewPoint,
                         testing::Values(DewPointCase{"Room", 20.0, 50.0, 9.27},
                                         DewPointCase{"Warm", 25.0, 60.0, 16.70},
                                         DewPointCase{"Humid", 30.0, 80.0, 26.17},
                                         DewPointCase{"Damp", 10.0, 90.0, 8.44},
                                         DewPointCase{"Freezing", 0.0, 50.0, -9.18},
                                         DewPointCase{"Frost", -10.0, 70.0, -14.43},
                                         DewPointCase{"Dry", 35.0, 20.0, 8.71},
                                         DewPointCase{"Saturated", 22.5, 100.0, 22.5}),
                         [](const testing::TestParamInfo<DewPointCase>& info) {
                           return info.param.name;
                         });

TEST(DewPointEdges, SaturatedAirIsAtItsDewPoint) {
  EXPECT_NEAR(*DewPointC(-20.0, 100.0), -20.0, 1e-9);
  EXPECT_NEAR(*DewPointC(40.0, 100.0), 40.0, 1e-9);
}

TEST(DewPointEdges, NoDewPointForDryAir) {
  EXPECT_FALSE(DewPointC(20.0, 0.0).has_value());
  EXPECT_FALSE(DewPointC(20.0, -1.0).has_value());
}

}  // namespace
}  // namespace publisher
