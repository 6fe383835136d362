// The publisher's cycle against the chip models: each chip's identity at set-up, each sample in
// the transfers its datasheet asks for, every SGP40 answer's CRC, and the same values as the
// console's cycle reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Sensor_Cycle.h"
#include "Sensor_Identity.h"
#include "Sensor_Sample_Cycle.h"
#include "chips/icm20948_registers.h"
#include "virtual_board.h"

namespace {

sim::Board& board_with(const std::vector<sim::DeviceFault>& faults) {
  auto settings = test::virtual_settings();
  settings.device_faults = faults;
  return test::install_virtual_board(settings);
}

struct IdentityCase {
  const char* name;
  DEV_Chip chip;
  std::vector<sim::DeviceFault> faults;
  Sensor_Identity expected;
};
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class IdentityAtSetUp : public testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityAtSetUp, TellsTheRightPartFromAnAbsentStuckOrOtherOne) {
  board_with(GetParam().faults);
  Sensor_Setup();
  EXPECT_EQ(Sensor_Identity_Of(GetParam().chip), GetParam().expected);
}

using Kind = sim::DeviceFault::Kind;
constexpr int kBme280 = 0x76, kTsl2591 = 0x29, kLtr390 = 0x53, kSgp40 = 0x59, kIcm = 0x68,
              kAk = 0x0C;

INSTANTIATE_TEST_SUITE_P(
    Chips, IdentityAtSetUp,
    testing::Values(
        IdentityCase{"Bme280Right", DEV_CHIP_BME280, {}, SENSOR_IDENTITY_RIGHT},
        IdentityCase{"Bme280Absent", DEV_CHIP_BME280, {{kBme280, Kind::Absent}}, SENSOR_IDENTITY_SILENT},
        IdentityCase{"Bme280Bmp280", DEV_CHIP_BME280, {{kBme280, Kind::Identity, 0x58}}, SENSOR_IDENTITY_OTHER},
        IdentityCase{"Bme280Stuck", DEV_CHIP_BME280, {{kBme280, Kind::Stuck, 0x00}}, SENSOR_IDENTITY_STUCK},
        IdentityCase{"Bme280FailingNowAndThen", DEV_CHIP_BME280, {{kBme280, Kind::FailEvery, 2}}, SENSOR_IDENTITY_RIGHT},
        IdentityCase{"Tsl2591Right", DEV_CHIP_TSL2591, {}, SENSOR_IDENTITY_RIGHT},
        IdentityCase{"Tsl2591Other", DEV_CHIP_TSL2591, {{kTsl2591, Kind::Identity, 0x51}}, SENSOR_IDENTITY_OTHER},
        IdentityCase{"Tsl2591StuckHigh", DEV_CHIP_TSL2591, {{kTsl2591, Kind::Stuck, 0xFF}}, SENSOR_IDENTITY_STUCK},
        IdentityCase{"Ltr390Right", DEV_CHIP_LTR390, {}, SENSOR_IDENTITY_RIGHT},
        IdentityCase{"Ltr390OtherRevision", DEV_CHIP_LTR390, {{kLtr390, Kind::Identity, 0xB3}}, SENSOR_IDENTITY_RIGHT},
        IdentityCase{"Ltr390OtherPart", DEV_CHIP_LTR390, {{kLtr390, Kind::Identity, 0xC2}}, SENSOR_IDENTITY_OTHER},
        IdentityCase{"Ltr390Absent", DEV_CHIP_LTR390, {{kLtr390, Kind::Absent}}, SENSOR_IDENTITY_SILENT},
        IdentityCase{"Sgp40Right", DEV_CHIP_SGP40, {}, SENSOR_IDENTITY_RIGHT},
        IdentityCase{"Sgp40Other", DEV_CHIP_SGP40, {{kSgp40, Kind::Identity, 0x3240}}, SENSOR_IDENTITY_OTHER},
        IdentityCase{"Sgp40BadCrc", DEV_CHIP_SGP40, {{kSgp40, Kind::BadCrc, 1}}, SENSOR_IDENTITY_GARBLED},
        // The fourth answer, the serial number's, is garbled once and read again.
        IdentityCase{"Sgp40SerialGarbledOnce", DEV_CHIP_SGP40, {{kSgp40, Kind::BadCrc, 4}}, SENSOR_IDENTITY_RIGHT},
        IdentityCase{"Sgp40StuckHigh", DEV_CHIP_SGP40, {{kSgp40, Kind::Stuck, 0xFF}}, SENSOR_IDENTITY_STUCK},
        IdentityCase{"Sgp40Absent", DEV_CHIP_SGP40, {{kSgp40, Kind::Absent}}, SENSOR_IDENTITY_SILENT},
        IdentityCase{"Icm20948Right", DEV_CHIP_ICM20948, {}, SENSOR_IDENTITY_RIGHT},
        IdentityCase{"Icm20948Other", DEV_CHIP_ICM20948, {{kIcm, Kind::Identity, 0xE9}}, SENSOR_IDENTITY_OTHER},
        IdentityCase{"Icm20948Absent", DEV_CHIP_ICM20948, {{kIcm, Kind::Absent}}, SENSOR_IDENTITY_SILENT},
        IdentityCase{"Ak09916Right", DEV_CHIP_AK09916, {}, SENSOR_IDENTITY_RIGHT},
        IdentityCase{"Ak09916Other", DEV_CHIP_AK09916, {{kAk, Kind::Identity, 0x05}}, SENSOR_IDENTITY_OTHER},
        IdentityCase{"Ak09916Absent", DEV_CHIP_AK09916, {{kAk, Kind::Absent}}, SENSOR_IDENTITY_SILENT},
        IdentityCase{"Ak09916Stuck", DEV_CHIP_AK09916, {{kAk, Kind::Stuck, 0x00}}, SENSOR_IDENTITY_STUCK}),
    [](const auto& info) { return std::string(info.param.name); });

// The transfers of one cycle that read data: each chip's sample in one burst, the magnetometer's
// slave read from HXL on to ST2.
TEST(SampleCycle, ReadsEachSampleInOneBurst) {
  auto& board = board_with({});
  Sensor_Setup();
  board.trace().clear();
  Sensor_Sample_Readings readings;
  Sensor_Sample_Cycle(&readings, Sensor_Compensation_From_BME280);
  const auto transfers = board.trace().transfers();
  const auto count = [&](const std::string& prefix) {
    return std::count_if(transfers.begin(), transfers.end(),
                         [&](const std::string& t) { return t.starts_with(prefix); });
  };
  EXPECT_EQ(count("0x76 w f7 r "), 1);
  EXPECT_EQ(count("0x76 "), 1) << "nothing but the burst from press_msb";
  EXPECT_EQ(count("0x29 w b4 r "), 1);  // C0DATAL with the command bits, four bytes
  EXPECT_EQ(count("0x29 w b6"), 0);
  EXPECT_EQ(count("0x53 w 10 r "), 1);
  EXPECT_EQ(count("0x53 "), 1);
  EXPECT_EQ(count("0x68 w 2d r "), 1);
  EXPECT_EQ(count("0x68 w 2e"), 0);
  // Slave 0 set to HXL with eight bytes: HXL to HZH, TMPS, ST2.
  EXPECT_EQ(count("0x68 w 04 11"), 1);
  EXPECT_EQ(count("0x68 w 05 88"), 1);
  for (const DEV_Chip chip : {DEV_CHIP_BME280, DEV_CHIP_TSL2591, DEV_CHIP_LTR390, DEV_CHIP_SGP40,
                              DEV_CHIP_ICM20948, DEV_CHIP_AK09916})
    EXPECT_TRUE(readings.samples[chip].read) << DEV_CHIPS[chip].name;
  // "0x76 w f7 r" and the eight bytes read
  const auto bytes_read = [&](const std::string& prefix) {
    for (const auto& t : transfers)
      if (t.starts_with(prefix)) return (t.size() - prefix.size() + 1) / 3;
    return size_t{0};
  };
  EXPECT_EQ(bytes_read("0x76 w f7 r"), 8u);
  EXPECT_EQ(bytes_read("0x29 w b4 r"), 4u);
  EXPECT_EQ(bytes_read("0x53 w 10 r"), 3u);
  EXPECT_EQ(bytes_read("0x68 w 2d r"), 12u);
}

// The same chips read the same air: the shared decoding gives the console's values.
TEST(SampleCycle, ReadsTheValuesTheConsolesCycleReads) {
  board_with({});
  Sensor_Setup();
  Sensor_Readings console;
  Sensor_Cycle(&console, Sensor_Compensation_From_BME280);
  Sensor_Sample_Readings sampled;
  Sensor_Sample_Cycle(&sampled, Sensor_Compensation_From_BME280);
  EXPECT_EQ(sampled.values.pressure_hpa, console.pressure_hpa);
  EXPECT_EQ(sampled.values.temperature_c, console.temperature_c);
  EXPECT_EQ(sampled.values.humidity_pct, console.humidity_pct);
  EXPECT_EQ(sampled.values.lux, console.lux);
  EXPECT_EQ(sampled.values.uv, console.uv);
  EXPECT_EQ(sampled.values.gas, console.gas);
  EXPECT_FALSE(sampled.lux_saturated);
}

// ENVMON_SIM_FAULTS=0x59:crc/3: every third answer's CRC is wrong, and that cycle's sample is not
// read; the others are.
TEST(SampleCycle, AnSgp40AnswerWithAWrongCrcIsAFailedRead) {
  board_with({{kSgp40, Kind::BadCrc, 3}});
  Sensor_Setup();  // two answers: the feature set and the self test
  std::vector<bool> read;
  for (int cycle = 0; cycle < 6; ++cycle) {
    Sensor_Sample_Readings readings;
    Sensor_Sample_Cycle(&readings, Sensor_Compensation_From_BME280);
    read.push_back(readings.samples[DEV_CHIP_SGP40].read);
  }
  EXPECT_EQ(read, (std::vector<bool>{false, true, true, false, true, true}));
}

}  // namespace
