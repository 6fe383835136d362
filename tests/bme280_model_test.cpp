// The simulated BME280 against its datasheet, through the lgpio calls a driver makes; then the
// driver reading the scene back through it.
#include <gtest/gtest.h>

#include <lgpio.h>

#include "BME280.h"
#include "chips/bme280.h"
#include "virtual_board.h"
#include "chips/bme280_registers.h"

namespace {

using namespace sim::bme280_registers;

class Bme280Model : public testing::Test {
 protected:
  void SetUp() override {
    board = &test::install_virtual_board();
    handle = lgI2cOpen(1, 0x76, 0);
  }
  int read(int reg) { return lgI2cReadByteData(handle, reg); }
  void write(int reg, int value) { lgI2cWriteByteData(handle, reg, value); }
  std::vector<int> data() {
    std::vector<int> bytes;
    for (int reg = PRESS_MSB; reg < PRESS_MSB + 8; ++reg) bytes.push_back(read(reg));
    return bytes;
  }
  sim::Board* board = nullptr;
  int handle = -1;
};

const std::vector<int> kResetData = {0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00};

TEST_F(Bme280Model, PowersUpAsleepWithItsIdentityAndResetValues) {
  EXPECT_EQ(read(ID), 0x60);
  EXPECT_EQ(read(CTRL_MEAS), 0x00);
  lguSleep(5.0);
  EXPECT_EQ(data(), kResetData);  // sleep mode measures nothing
}

TEST_F(Bme280Model, NormalModeMeasuresAfterTheMeasurementTime) {
  write(CTRL_HUM, 0x01);
  const double mode_set = board->clock().now();  // the chip sees the write at once
  write(CTRL_MEAS, 0x27);  // x1, x1, normal
  write(CONFIG, 0xA0);     // standby 1000 ms
  EXPECT_EQ(read(STATUS) & 0x08, 0x08);  // measuring: 8 ms at x1 for all three
  EXPECT_EQ(data(), kResetData);
  lguSleep(0.010);
  EXPECT_EQ(read(STATUS) & 0x08, 0);
  const auto first = data();
  EXPECT_NE(first, kResetData);
  // 16-bit resolution at x1: the XLSB nibbles read 0.
  EXPECT_EQ(first[2], 0);
  EXPECT_EQ(first[5], 0);
  // The next conversion runs from one measurement and one standby period (1.008 s) after the
  // first to 1.016 s.
  lguSleep(mode_set + 1.010 - board->clock().now());
  EXPECT_EQ(read(STATUS) & 0x08, 0x08);
  EXPECT_EQ(data(), first);  // the registers hold the last complete measurement meanwhile
  lguSleep(mode_set + 1.017 - board->clock().now());
  EXPECT_EQ(read(STATUS) & 0x08, 0);
}

// The 20-bit pressure count from the data bytes press_msb, press_lsb, press_xlsb.
int32_t pressure_count(const std::vector<int>& bytes) {
  return bytes[0] << 12 | bytes[1] << 4 | bytes[2] >> 4;
}

// Still air at a pressure whose count lies just below (or just above) a step of press_msb.
sim::Conditions air_beside_an_msb_step(bool above) {
  sim::Conditions air = sim::still_conditions();
  const auto msb = [&](double hpa) {
    return sim::Bme280::raw_for({}, air.temperature_c, hpa, air.humidity_pct).pressure >> 12;
  };
  double hpa = 1000.0;
  while (msb(hpa + 0.05) == msb(hpa)) hpa += 0.05;
  air.pressure_hpa = above ? hpa + 0.15 : hpa - 0.1;
  return air;
}

// Shadowing keeps one burst whole; the same bytes read one by one, with a measurement ending
// between press_msb and press_lsb, mix two samples into a count that neither of them had.
TEST_F(Bme280Model, ByteByByteReadsTearASampleThatABurstKeepsWhole) {
  board->set_scene(std::make_unique<sim::FixedScene>(air_beside_an_msb_step(false)));
  write(CTRL_HUM, 0x01);
  const double mode_set = board->clock().now();
  write(CTRL_MEAS, 0x27);
  write(CONFIG, 0xA0);
  lguSleep(0.010);
  char burst[8];
  ASSERT_EQ(lgI2cReadI2CBlockData(handle, PRESS_MSB, burst, 8), 8);
  const std::vector<int> before(reinterpret_cast<uint8_t*>(burst),
                               reinterpret_cast<uint8_t*>(burst) + 8);
  // The second measurement ends 1.016 s after the mode was set.
  lguSleep(mode_set + 1.0155 - board->clock().now());
  const int msb = read(PRESS_MSB);
  board->set_scene(std::make_unique<sim::FixedScene>(air_beside_an_msb_step(true)));
  lguSleep(mode_set + 1.017 - board->clock().now());
  const std::vector<int> torn = {msb, read(PRESS_MSB + 1), read(PRESS_MSB + 2)};
  ASSERT_EQ(lgI2cReadI2CBlockData(handle, PRESS_MSB, burst, 8), 8);
  const std::vector<int> after(reinterpret_cast<uint8_t*>(burst),
                              reinterpret_cast<uint8_t*>(burst) + 8);

  EXPECT_NE(before[0], after[0]) << "the two samples lie on either side of a press_msb step";
  EXPECT_NE(pressure_count(torn), pressure_count(before));
  EXPECT_NE(pressure_count(torn), pressure_count(after));
  EXPECT_GT(std::abs(pressure_count(torn) - pressure_count(after)), 2000)
      << "a tear across press_msb is off by most of a step of 4096 counts";
  EXPECT_EQ(std::vector<int>(after.begin(), after.begin() + 3),
            (std::vector<int>{after[0], torn[1], torn[2]}));
}

TEST_F(Bme280Model, HumidityControlTakesEffectOnlyWithTheNextCtrlMeasWrite) {
  write(CTRL_MEAS, 0x27);
  write(CTRL_HUM, 0x01);
  lguSleep(0.010);
  auto bytes = data();
  EXPECT_EQ(bytes[6], 0x80);  // humidity skipped: reads its reset value 0x8000
  EXPECT_EQ(bytes[7], 0x00);
  write(CTRL_MEAS, 0x27);
  lguSleep(0.010);
  bytes = data();
  EXPECT_NE(bytes[6] << 8 | bytes[7], 0x8000);
}

TEST_F(Bme280Model, SoftResetRestoresThePowerOnState) {
  write(CTRL_MEAS, 0x27);
  lguSleep(0.010);
  write(RESET, 0xB6);
  EXPECT_EQ(read(CTRL_MEAS), 0);
  EXPECT_EQ(data(), kResetData);
}

TEST_F(Bme280Model, TrimmingBytesAreLittleEndianFrom0x88) {
  // dig_T1 of the typical part is 27504 = 0x6B70.
  EXPECT_EQ(read(0x88), 0x70);
  EXPECT_EQ(read(0x89), 0x6B);
}

TEST(Bme280ReadsTheScene, DriverReturnsTheStillScenesWeather) {
  test::install_virtual_board();
  BME280_Init();
  lguSleep(1.1);
  BME280_value();
  // The resolution at x1: 2.6 Pa, 0.005 degrees Celsius, 0.008 % relative humidity.
  EXPECT_NEAR(pres_raw[0], 1013.25, 0.03);
  EXPECT_NEAR(pres_raw[1], 22.0, 0.005);
  EXPECT_NEAR(pres_raw[2], 45.0, 0.01);
}

TEST(Bme280ReadsTheScene, AnotherPartsTrimmingOnTheBoardsPartListGivesTheSameWeather) {
  sim::Bme280Calibration other;
  other.T1 = 28485, other.T2 = 26735, other.T3 = 50;
  other.P1 = 36738, other.P2 = -10635, other.P4 = 6980, other.P5 = -124, other.P7 = 9900,
  other.P8 = -10230, other.P9 = 4285;
  other.H2 = 370, other.H4 = 303, other.H5 = 0, other.H6 = -8;  // dig_H6 with its sign bit set
  test::install_virtual_board(test::virtual_settings(), sim::Population::Standard,
                              {.bme280 = other});
  BME280_Init();
  lguSleep(1.1);
  BME280_value();
  EXPECT_EQ(digH[5], -8);
  EXPECT_NEAR(pres_raw[0], 1013.25, 0.03);
  EXPECT_NEAR(pres_raw[1], 22.0, 0.005);
  EXPECT_NEAR(pres_raw[2], 45.0, 0.01);
}

TEST(Bme280ReadsTheScene, ReadingsFollowTheRoomAsItChanges) {
  auto settings = test::virtual_settings();
  settings.scene = "room";
  auto& board = test::install_virtual_board(settings);
  BME280_Init();
  for (double t : {1.1, 900.0, 3600.0}) {
    lguSleep(t - board.clock().now());
    BME280_value();
    // The latest measurement is at most one standby period (1 s) old.
    const auto truth = board.scene().at(t - 1.0);
    EXPECT_NEAR(pres_raw[0], truth.pressure_hpa, 0.1) << t;
    EXPECT_NEAR(pres_raw[1], truth.temperature_c, 0.05) << t;
    EXPECT_NEAR(pres_raw[2], truth.humidity_pct, 0.1) << t;
  }
}

}  // namespace
