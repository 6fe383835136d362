// The ICM-20948 model against its datasheet: banks, reset and wake, the sensors' data from the
// scene, and the auxiliary master with the AK09916 behind it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <lgpio.h>

#include "board.h"
#include "virtual_board.h"
#include "chips/ak09916.h"
#include "chips/icm20948.h"
#include "chips/icm20948_registers.h"

namespace {

using namespace sim::icm20948_registers;

// A board turning about one of its axes at a steady rate, from the level pose.
class TurningScene : public sim::Scene {
 public:
  TurningScene(int axis, double dps) : axis_(axis), dps_(dps) {}
  sim::Conditions at(double seconds) const override {
    sim::Conditions c = level();
    (axis_ == 0 ? c.roll_deg : axis_ == 1 ? c.pitch_deg : c.yaw_deg) = dps_ * seconds;
    return c;
  }
  static sim::Conditions level() {
    sim::Conditions c = sim::still_conditions();
    c.roll_deg = c.pitch_deg = c.yaw_deg = 0.0;
    return c;
  }

 private:
  int axis_;
  double dps_;
};

class Icm20948Model : public testing::Test {
 protected:
  void SetUp() override { use_scene(std::make_unique<sim::FixedScene>(sim::still_conditions())); }

  void use_scene(std::unique_ptr<sim::Scene> scene) {
    board_ = &test::install_virtual_board(test::virtual_settings(), sim::Population::Standard);
    board_->set_scene(std::move(scene));
    handle_ = lgI2cOpen(1, 0x68, 0);
  }
  int read(int reg) { return lgI2cReadByteData(handle_, reg); }
  void write(int reg, int value) { lgI2cWriteByteData(handle_, reg, value); }
  void bank(int number) { write(REG_BANK_SEL, number << 4); }
  void wait(double seconds) { lguSleep(seconds); }
  // Three big-endian axes from one block read.
  std::array<int, 3> axes(int first) {
    char bytes[6];
    lgI2cReadI2CBlockData(handle_, first, bytes, 6);
    std::array<int, 3> out;
    for (int axis = 0; axis < 3; ++axis)
      out[axis] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * axis]) << 8 |
                                       static_cast<uint8_t>(bytes[2 * axis + 1]));
    return out;
  }
  void wake() {
    write(PWR_MGMT_1, 0x01);
    wait(0.05);
  }
  // Slave n of the auxiliary master: address byte, register, control, data out.
  void slave(int n, int address, int reg, int ctrl, int data_out = 0) {
    bank(3);
    write(I2C_SLV0_ADDR + 4 * n, address);
    write(I2C_SLV0_ADDR + 4 * n + 1, reg);
    write(I2C_SLV0_ADDR + 4 * n + 3, data_out);
    write(I2C_SLV0_ADDR + 4 * n + 2, ctrl);
    bank(0);
  }
  void master_on_for(double seconds) {
    write(USER_CTRL, 0x20);
    wait(seconds);
    write(USER_CTRL, 0x00);
  }

  sim::Board* board_ = nullptr;
  int handle_ = -1;
};

TEST_F(Icm20948Model, BanksShareRegisterNumbersButNotRegisters) {
  EXPECT_EQ(read(WHO_AM_I), 0xEA);
  bank(3);
  EXPECT_EQ(read(REG_BANK_SEL), 0x30);
  EXPECT_EQ(read(0x00), 0x00);  // I2C_MST_ODR_CONFIG
  write(0x03, 0x8C);            // I2C_SLV0_ADDR
  bank(0);
  EXPECT_EQ(read(USER_CTRL), 0x00);
  bank(3);
  EXPECT_EQ(read(0x03), 0x8C);
}

TEST_F(Icm20948Model, PowersUpAsleepAndResetRestoresTheDefaults) {
  EXPECT_EQ(read(PWR_MGMT_1), 0x41);
  wait(0.1);
  EXPECT_EQ(axes(ACCEL_XOUT_H), (std::array<int, 3>{0, 0, 0})) << "asleep";
  wake();
  bank(2);
  write(GYRO_CONFIG_1, 0x35);
  bank(0);
  write(PWR_MGMT_1, 0x80);
  EXPECT_EQ(read(PWR_MGMT_1), 0x41);
  EXPECT_EQ(read(REG_BANK_SEL), 0x00);
  bank(2);
  EXPECT_EQ(read(GYRO_CONFIG_1), 0x01);
}

// At rest the accelerometer measures 1 g upwards; the still scene holds roll 10° and pitch -5°.
TEST_F(Icm20948Model, AccelerometerReadsTheTiltAtEachFullScale) {
  constexpr double kDeg = std::numbers::pi / 180.0;
  const double roll = 10.0 * kDeg, pitch = -5.0 * kDeg;
  const double g[3] = {-std::sin(pitch), std::cos(pitch) * std::sin(roll),
                       std::cos(pitch) * std::cos(roll)};
  wake();
  for (int fs_sel = 0; fs_sel < 4; ++fs_sel) {
    bank(2);
    write(ACCEL_CONFIG, 0x31 | fs_sel << 1);
    bank(0);
    const double counts_per_g = 16384.0 / (1 << fs_sel);
    const auto counts = axes(ACCEL_XOUT_H);
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_NEAR(counts[axis], g[axis] * counts_per_g, 0.002 * counts_per_g)
          << "ACCEL_FS_SEL " << fs_sel << " axis " << axis;
  }
}

// The turning board and a still one with the same seed see the same noise and zero-rate output,
// so their difference is the rate alone: 20 °/s at 32.8 counts per °/s is 656.
TEST_F(Icm20948Model, GyroscopeReadsTheRotationAboutEachAxis) {
  auto gyro_after_wake = [&](std::unique_ptr<sim::Scene> scene) {
    use_scene(std::move(scene));
    wake();
    bank(2);
    write(GYRO_CONFIG_1, 0x35);
    bank(0);
    return axes(GYRO_XOUT_H);
  };
  const auto still = gyro_after_wake(std::make_unique<sim::FixedScene>(TurningScene::level()));
  for (int axis = 0; axis < 3; ++axis) {
    const auto turning = gyro_after_wake(std::make_unique<TurningScene>(axis, 20.0));
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(turning[k] - still[k], k == axis ? 656 : 0, 1) << "turning about " << axis;
  }
}

TEST_F(Icm20948Model, TheMasterRunsItsSlavesOnlyWhileEnabledAndAwake) {
  slave(0, 0x8C, 0x00, 0x82);  // read WIA1 and WIA2
  slave(2, 0x8C, 0x01, 0x81);  // read WIA2 again, after slave 0's bytes
  master_on_for(0.005);
  EXPECT_EQ(read(EXT_SLV_SENS_DATA_00), 0x00) << "asleep";
  wake();
  wait(0.01);
  EXPECT_EQ(read(EXT_SLV_SENS_DATA_00), 0x00) << "master off";
  master_on_for(0.005);
  EXPECT_EQ(read(EXT_SLV_SENS_DATA_00), 0x48);
  EXPECT_EQ(read(EXT_SLV_SENS_DATA_00 + 1), 0x09);
  EXPECT_EQ(read(EXT_SLV_SENS_DATA_00 + 2), 0x09);
}

// Out of duty-cycled mode, with the gyroscope on, the master runs its slaves once per gyroscope
// sample: at 1.1 kHz / 8 a 5 ms pulse that starts just after a sample sees no slave cycle.
TEST_F(Icm20948Model, OutOfDutyCycledModeTheMasterRunsAtTheGyroscopeSampleRate) {
  wake();
  EXPECT_EQ(read(LP_CONFIG), 0x40);  // I2C_MST_CYCLE after reset
  write(LP_CONFIG, 0x00);
  bank(2);
  write(0x00, 0x07);  // GYRO_SMPLRT_DIV
  bank(0);
  slave(0, 0x8C, 0x00, 0x81);
  const double rate = 1100.0 / 8;
  auto just_after_a_sample = [&] {
    const double next = std::ceil(board_->clock().now() * rate) / rate;
    board_->clock().advance_to_ns(sim::seconds_to_ns(next + 0.0002));
  };
  just_after_a_sample();
  master_on_for(0.005);
  EXPECT_EQ(read(EXT_SLV_SENS_DATA_00), 0x00);
  just_after_a_sample();
  master_on_for(0.0075);
  EXPECT_EQ(read(EXT_SLV_SENS_DATA_00), 0x48);
}

TEST_F(Icm20948Model, SlaveWritesSetTheMagnetometerMeasuring) {
  wake();
  slave(1, 0x0C, 0x31, 0x81, 0x04);  // CNTL2: continuous measurement mode 2
  master_on_for(0.005);
  slave(1, 0x0C, 0x31, 0x00);
  slave(0, 0x8C, 0x31, 0x81);
  master_on_for(0.005);
  EXPECT_EQ(read(EXT_SLV_SENS_DATA_00), 0x04);

  wait(0.05);
  slave(0, 0x8C, 0x10, 0x81);  // ST1
  master_on_for(0.005);
  EXPECT_EQ(read(EXT_SLV_SENS_DATA_00) & 0x01, 0x01);
  slave(0, 0x8C, 0x11, 0x86);  // HXL .. HZH, which ends the ready state
  master_on_for(0.005);
  slave(0, 0x8C, 0x10, 0x81);
  master_on_for(0.005);
  EXPECT_EQ(read(EXT_SLV_SENS_DATA_00) & 0x01, 0x00);
}

}  // namespace
