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
