// The motion driver: register access, the auxiliary bus, set-up, the averaging readers and the
// monitor's entry points, against pinned registers and against the chip models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "DEV_Config.h"
#include "ICM20948.h"
#include "board.h"
#include "chips/icm20948.h"
#include "pinned_chip.h"
#include "virtual_board.h"

namespace {

using Transfers = std::vector<std::string>;

sim::Board& virtual_board(sim::Population population) {
  return test::install_virtual_board(test::virtual_settings(), population);
}

// Pinned registers (test::PinnedChip) make the ICM-20948 a plain register file: no banks, nothing
// behind the auxiliary master. The standard board: the ICM-20948 model with the AK09916 on its
// auxiliary bus.
sim::Board& modelled_chip() {
  sim::Board& board = virtual_board(sim::Population::Standard);
  DEV_I2C_Set_SlaveAddress(0x68);
  board.trace().clear();
  return board;
}

// Only the lines that are register writes ("0x68 w rr vv").
Transfers writes(const Transfers& transfers) {
  Transfers out;
  std::copy_if(transfers.begin(), transfers.end(), std::back_inserter(out),
               [](const std::string& t) { return t.find(" r") == std::string::npos; });
  return out;
}

size_t count(const Transfers& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(Icm20948Check, IsOneOnlyForTheIdentityByte) {
  struct Case {
    uint8_t who_am_i;
    uint8_t expected;
  };
  test::PinnedChip chip(ICM20948_ADDRESS);
  for (const Case c : {Case{0xEA, 1}, Case{0xE9, 0}, Case{0x00, 0}, Case{0xFF, 0}}) {
    chip.set(0x00, {c.who_am_i});
    EXPECT_EQ(icm20948Check(), c.expected) << int{c.who_am_i};
  }
}

TEST(Icm20948Check, ABusErrorArrivesAsItsLowByteAndIsNoIdentity) {
  virtual_board(sim::Population::Empty);
  DEV_I2C_Set_SlaveAddress(0x68);
  EXPECT_EQ(I2C_ReadOneByte(0x00), static_cast<uint8_t>(I2C_Read_Byte(0x00)));
  EXPECT_EQ(icm20948Check(), 0);
}

// The bank is the chip's: left at bank 3, register 0x00 is I2C_MST_ODR_CONFIG, not WHO_AM_I.
TEST(Icm20948Check, ReportsTheChipAbsentWhenAnotherBankWasLeftSelected) {
  modelled_chip();
  EXPECT_EQ(icm20948Check(), 1);
  I2C_WriteOneByte(0x7F, 0x30);
  EXPECT_EQ(icm20948Check(), 0);
}

TEST(AuxiliaryBus, ReadSetsSlaveZeroPulsesTheMasterAndCopiesTheFetchedBytes) {
  sim::Board& board = modelled_chip();
  I2C_WriteOneByte(0x06, 0x01);  // awake: the master needs the chip's clock
  I2C_WriteOneByte(0x03, 0x40);  // FIFO_EN, to be kept by the pulse
  board.trace().clear();
  uint8_t buffer[2] = {};
  icm20948ReadSecondary(0x8C, 0x00, 2, buffer);
  EXPECT_EQ(board.trace().compact(),
            (Transfers{"0x68 w 7f 30", "0x68 w 03 8c", "0x68 w 04 00", "0x68 w 05 82",
                       "0x68 w 7f 00", "0x68 w 03 r 40", "0x68 w 03 60", "lguSleep 0.005000",
                       "0x68 w 03 40", "0x68 w 3b r 48", "0x68 w 3c r 09"}));
  EXPECT_EQ(buffer[0], 0x48);
  EXPECT_EQ(buffer[1], 0x09);
  EXPECT_EQ(icm20948MagCheck(), 1);
}

TEST(AuxiliaryBus, SixByteReadTakesExtSlvSensData00To05InOrder) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  chip.set(0x3B, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
  uint8_t buffer[7] = {};
  icm20948ReadSecondary(0x8C, 0x11, 6, buffer);
  const Transfers transfers = chip.transfers();
  EXPECT_EQ(Transfers(transfers.begin(), transfers.begin() + 4),
            (Transfers{"0x68 w 7f 30", "0x68 w 03 8c", "0x68 w 04 11", "0x68 w 05 86"}));
  EXPECT_EQ(Transfers(transfers.end() - 6, transfers.end()),
            (Transfers{"0x68 w 3b r 11", "0x68 w 3c r 22", "0x68 w 3d r 33", "0x68 w 3e r 44",
                       "0x68 w 3f r 55", "0x68 w 40 r 66"}));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 7),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00}));
}

TEST(AuxiliaryBus, WriteSetsSlaveOneThenPulsesTheMasterKeepingUserCtrl) {
  sim::Board& board = modelled_chip();
  I2C_WriteOneByte(0x03, 0x40);
  board.trace().clear();
  icm20948WriteSecondary(0x0C, 0x31, 0x04);
  EXPECT_EQ(board.trace().compact(),
            (Transfers{"0x68 w 7f 30", "0x68 w 07 0c", "0x68 w 08 31", "0x68 w 0a 04",
                       "0x68 w 09 81", "0x68 w 7f 00", "0x68 w 03 r 40", "0x68 w 03 60",
                       "lguSleep 0.005000", "0x68 w 03 40"}));
  // The slave keeps its settings, enabled, after the transfer.
  const auto& chip = board.bus().device_as<sim::Icm20948>(0x68);
  EXPECT_EQ(chip.register_value(3, 0x09), 0x81);
  EXPECT_EQ(chip.register_value(0, 0x03), 0x40);
}

const Transfers kSetUpWrites = {"0x68 w 7f 00", "0x68 w 06 80", "lguSleep 0.010000",
                                "0x68 w 06 01", "0x68 w 7f 20", "0x68 w 00 07",
                                "0x68 w 01 35", "0x68 w 11 07", "0x68 w 14 31",
                                "0x68 w 7f 00", "lguSleep 0.100000"};

TEST(Icm20948Init, ConfiguresThenCalibratesThenStartsTheMagnetometer) {
  sim::Board& board = modelled_chip();
  icm20948init();
  const Transfers all = board.trace().compact();
  ASSERT_GT(all.size(), kSetUpWrites.size());
  EXPECT_EQ(Transfers(all.begin(), all.begin() + kSetUpWrites.size()), kSetUpWrites);
  // 32 gyroscope readings of six register reads, 10 ms apart.
  const Transfers calibration(all.begin() + kSetUpWrites.size(),
                              all.begin() + kSetUpWrites.size() + 32 * 7);
  EXPECT_EQ(count(calibration, "lguSleep 0.010000"), 32u);
  EXPECT_EQ(writes(calibration), Transfers(32, "lguSleep 0.010000"));
  // Then the identity read of the magnetometer and its mode write, nothing else.
  const Transfers rest(all.begin() + kSetUpWrites.size() + 32 * 7, all.end());
  EXPECT_EQ(writes(rest),
            (Transfers{"0x68 w 7f 30", "0x68 w 03 8c", "0x68 w 04 00", "0x68 w 05 82",
                       "0x68 w 7f 00", "0x68 w 03 20", "lguSleep 0.005000", "0x68 w 03 00",
                       "0x68 w 7f 30", "0x68 w 07 0c", "0x68 w 08 31", "0x68 w 0a 04",
                       "0x68 w 09 81", "0x68 w 7f 00", "0x68 w 03 20", "lguSleep 0.005000",
                       "0x68 w 03 00"}));
}

TEST(Icm20948Init, AMagnetometerWithOtherIdentityChangesNothing) {
  sim::Board& board = modelled_chip();
  icm20948init();
  const Transfers with_magnetometer = writes(board.trace().compact());

  board.trace().clear();
  board.bus().device_as<sim::Icm20948>(0x68).auxiliary_bus().detach(0x0C);
  icm20948init();
  EXPECT_EQ(writes(board.trace().compact()), with_magnetometer);
}

TEST(MovingAverage, DividesByEightFromTheFirstSampleAndFloors) {
  struct Case {
    std::vector<int16_t> samples;
    std::vector<int32_t> averages;
  };
  const Case cases[] = {
      {{800, 800, 800, 800, 800, 800, 800, 800, 800},
       {100, 200, 300, 400, 500, 600, 700, 800, 800}},
      {{-1}, {-1}},
      {{-3, -3, -3, -3, -3, -3, -3, -3}, {-1, -1, -2, -2, -2, -3, -3, -3}},
      {{-9}, {-2}},
      {{-32768, -32768}, {-4096, -8192}},
  };
  for (const Case& c : cases) {
    ImuAvgBuffer ring{};
    for (size_t k = 0; k < c.samples.size(); ++k) {
      int32_t average = 0;
      icm20948CalAvgValue(&ring.index, ring.samples, c.samples[k], &average);
      EXPECT_EQ(average, c.averages[k]) << "sample " << k;
    }
  }
}

TEST(MovingAverage, TheNinthSampleOverwritesTheFirst) {
  ImuAvgBuffer ring{};
  int32_t average = 0;
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(ring.index, k);
    icm20948CalAvgValue(&ring.index, ring.samples, static_cast<int16_t>(8 * (k + 1)), &average);
  }
  EXPECT_EQ(ring.index, 0);
  icm20948CalAvgValue(&ring.index, ring.samples, 0, &average);
  EXPECT_EQ(ring.index, 1);
  EXPECT_EQ(ring.samples[0], 0);
  EXPECT_EQ(average, (16 + 24 + 32 + 40 + 48 + 56 + 64) / 8);
}

TEST(Decoders, TakeTheAccelerometerHighByteFirstAndTheMagnetometerLowByteFirst) {
  const uint8_t bytes[6] = {0x12, 0x34, 0x80, 0x00, 0xFF, 0xFE};
  int16_t axes[3];
  icm20948DecodeAxes(bytes, axes);
  EXPECT_EQ((std::vector<int16_t>{axes[0], axes[1], axes[2]}),
            (std::vector<int16_t>{0x1234, -32768, -2}));
  ak09916DecodeAxes(bytes, axes);
  EXPECT_EQ((std::vector<int16_t>{axes[0], axes[1], axes[2]}),
            (std::vector<int16_t>{0x3412, 0x0080, -257}));
}

TEST(Readers, AssembleTheirAxesInTheirOwnByteOrder) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  chip.set(0x2D, {0x12, 0x34, 0x80, 0x00, 0xFF, 0xFE});     // accelerometer, high byte first
  chip.set(0x33, {0x12, 0x34, 0x7F, 0xFF, 0xFE, 0xD4});     // gyroscope, high byte first
  chip.set(0x3B, {0x35, 0x12, 0xC8, 0x00, 0xD4, 0xFE});     // magnetometer, low byte first
  int16_t a[3], g[3], m[3];
  for (int reading = 0; reading < 8; ++reading) {
    icm20948AccelRead(&a[0], &a[1], &a[2]);
    icm20948GyroRead(&g[0], &g[1], &g[2]);
    icm20948MagRead(&m[0], &m[1], &m[2]);
  }
  EXPECT_EQ((std::vector<int16_t>{a[0], a[1], a[2]}), (std::vector<int16_t>{0x1234, -32768, -2}));
  EXPECT_EQ((std::vector<int16_t>{g[0], g[1], g[2]}), (std::vector<int16_t>{0x1234, 32767, -300}));
  // Y and Z of the magnetometer come out negated: 200 and -300 read as -200 and 300.
  EXPECT_EQ((std::vector<int16_t>{m[0], m[1], m[2]}), (std::vector<int16_t>{0x1235, -200, 300}));
}

TEST(Readers, ReadTheLowByteBeforeTheHighByte) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  int16_t x, y, z;
  icm20948GyroRead(&x, &y, &z);
  icm20948AccelRead(&x, &y, &z);
  EXPECT_EQ(chip.transfers(),
            (Transfers{"0x68 w 34 r 00", "0x68 w 33 r 00", "0x68 w 36 r 00", "0x68 w 35 r 00",
                       "0x68 w 38 r 00", "0x68 w 37 r 00", "0x68 w 2e r 00", "0x68 w 2d r 00",
                       "0x68 w 30 r 00", "0x68 w 2f r 00", "0x68 w 32 r 00", "0x68 w 31 r 00"}));
}

TEST(GyroOffset, ASteadySixtyFourGivesFiftySevenThroughTheRampOfAFreshRing) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  chip.set(0x33, {0x00, 0x40, 0xFF, 0xC0, 0x00, 0x00});  // 64, -64, 0
  icm20948GyroOffset();
  EXPECT_EQ(gstGyroOffset.s16X, 57);
  EXPECT_EQ(gstGyroOffset.s16Y, -57);
  EXPECT_EQ(gstGyroOffset.s16Z, 0);
  int16_t x, y, z;
  icm20948GyroRead(&x, &y, &z);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, -7);
  EXPECT_EQ(z, 0);
}

TEST(GyroOffset, TheDifferenceWrapsToSixteenBits) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  chip.set(0x33, {0x7F, 0xFF});
  gstGyroOffset.s16X = -1;
  int16_t x = 0, y, z;
  for (int reading = 0; reading < 8; ++reading) icm20948GyroRead(&x, &y, &z);
  EXPECT_EQ(x, -32768);
}

TEST(MagRead, AMeasurementReadyAtOnceCostsOnePollAndTheDataRead) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  chip.set(0x3B, {0x01, 0x10, 0x00, 0x00, 0x00, 0x00});
  int16_t x, y, z;
  icm20948MagRead(&x, &y, &z);
  const Transfers all = chip.board().trace().compact();
  EXPECT_EQ(count(all, "lguSleep 0.010000"), 1u);
  EXPECT_EQ(count(all, "0x68 w 7f 30"), 2u);
  EXPECT_EQ(count(all, "0x68 w 04 10"), 1u);
  EXPECT_EQ(count(all, "0x68 w 04 11"), 1u);
  // The slave reads HXL to ST2, eight bytes; the six axis bytes are fetched from the master.
  EXPECT_EQ(count(all, "0x68 w 05 88"), 1u);
  EXPECT_EQ(Transfers(all.end() - 6, all.end()),
            (Transfers{"0x68 w 3b r 01", "0x68 w 3c r 10", "0x68 w 3d r 00", "0x68 w 3e r 00",
                       "0x68 w 3f r 00", "0x68 w 40 r 00"}));
  EXPECT_EQ(x, 0x1001 / 8);
}

// The AK09916 holds back new measurements until ST2 is read: each read must end its data read
// for the next to find DRDY.
TEST(MagRead, AgainstTheMagnetometerEachReadFindsANewMeasurement) {
  sim::Board& board = modelled_chip();
  icm20948init();
  for (int reading = 0; reading < 10; ++reading) {
    board.trace().clear();
    int16_t x, y, z;
    icm20948MagRead(&x, &y, &z);
    const Transfers all = board.trace().compact();
    EXPECT_EQ(count(all, "0x68 w 04 11"), 1u) << "reading " << reading;
    EXPECT_LE(count(all, "0x68 w 04 10"), 6u) << "reading " << reading;
  }
}

TEST(MagRead, NoMeasurementInTwentyPollsFeedsZeros) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  chip.set(0x3B, {0x01, 0x10, 0x00, 0x10, 0x00, 0x10});
  int16_t x, y, z;
  icm20948MagRead(&x, &y, &z);
  EXPECT_EQ(x, 0x1001 / 8);
  chip.set(0x3B, {0x00});  // DRDY never set; the data bytes stay
  chip.board().trace().clear();
  icm20948MagRead(&x, &y, &z);
  const Transfers all = chip.board().trace().compact();
  EXPECT_EQ(count(all, "lguSleep 0.010000"), 20u);
  EXPECT_EQ(count(all, "0x68 w 04 10"), 20u);
  EXPECT_EQ(count(all, "0x68 w 04 11"), 0u);
  // A zero entered each ring: the averages stay one eighth of the first reading.
  EXPECT_EQ(x, 0x1001 / 8);
  EXPECT_EQ(y, -0x1000 / 8);
  EXPECT_EQ(z, -0x1000 / 8);
}

TEST(ImuInit, WithoutTheChipStoresNoneAndSetsNothingUp) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  chip.set(0x00, {0x00});
  MotionSensorType type = Icm20948;
  imuInit(&type);
  EXPECT_EQ(type, None);
  EXPECT_EQ(chip.transfers(), (Transfers{"0x68 w 00 r 00"}));
  EXPECT_EQ(q0, 1.0f);
}

// Nothing answers: every byte is zero, so the quaternion stays at the identity, whose angles are
// roll 0, pitch 0 and the yaw turned by 180° (atan2 of -0 and -1 is -pi, times 57.3).
TEST(ImuDataGet, WithoutTheSensorStillWritesEveryOutput) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  MotionSensorType type = Icm20948;
  imuInit(&type);
  ImuAngles angles{1.0f, 1.0f, 1.0f};
  ImuAxes gyro{1, 1, 1}, accel{1, 1, 1}, magn{1, 1, 1};
  imuDataGet(&angles, &gyro, &accel, &magn);
  EXPECT_EQ(angles.fRoll, 0.0f);
  EXPECT_EQ(angles.fPitch, 0.0f);
  EXPECT_FLOAT_EQ(angles.fYaw, static_cast<float>(-M_PI * 57.3));
  char yaw[16];
  std::snprintf(yaw, sizeof yaw, "%.2f", angles.fYaw);
  EXPECT_STREQ(yaw, "-180.01");
  for (const ImuAxes& axes : {gyro, accel, magn}) {
    EXPECT_EQ(axes.s16X, 0);
    EXPECT_EQ(axes.s16Y, 0);
    EXPECT_EQ(axes.s16Z, 0);
  }
}

// 328 counts are 10 °/s at 32.8 counts per °/s, and 0.175 rad/s at 0.0175 per degree.
TEST(ImuDataGet, FeedsTheFilterTheGyroscopeInRadiansPerSecond) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  chip.set(0x37, {0x01, 0x48});  // GYRO_ZOUT 328
  int16_t x, y, z;
  for (int reading = 0; reading < 7; ++reading) icm20948GyroRead(&x, &y, &z);
  q0 = 1.0f;
  q1 = q2 = q3 = 0.0f;
  ImuAngles angles;
  ImuAxes gyro, accel, magn;
  imuDataGet(&angles, &gyro, &accel, &magn);
  EXPECT_EQ(gyro.s16Z, 328);
  const float after[4] = {q0, q1, q2, q3};
  q0 = 1.0f;
  q1 = q2 = q3 = 0.0f;
  imuAHRSupdate(0.0f, 0.0f, 0.175f, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(after[0], q0);
  EXPECT_EQ(after[3], q3);
  EXPECT_GT(q3, 0.0f);
}

// 100 counts: 100 / 32.8 and then * 0.0175, each in double and rounded to single, give
// 0.0533536561 rad/s; the same in single precision throughout would give 0.0533536598.
TEST(ImuDataGet, ConvertsTheGyroscopeInDoublePrecisionRoundingEachStepToSingle) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  chip.set(0x37, {0x00, 0x64});  // GYRO_ZOUT 100
  int16_t x, y, z;
  for (int reading = 0; reading < 7; ++reading) icm20948GyroRead(&x, &y, &z);
  const float in_double = static_cast<float>(static_cast<float>(100 / 32.8) * 0.0175);
  const float in_single = 100.0f / 32.8f * 0.0175f;
  ASSERT_NE(in_double, in_single);
  q0 = 1.0f;
  q1 = q2 = q3 = 0.0f;
  ImuAngles angles;
  ImuAxes gyro, accel, magn;
  imuDataGet(&angles, &gyro, &accel, &magn);
  const float after = q3;
  q0 = 1.0f;
  q1 = q2 = q3 = 0.0f;
  imuAHRSupdate(0.0f, 0.0f, in_double, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(after, q3);
}

// The angle arguments are formed in single precision; asin, atan2 and the factor 57.3 work in
// double. For this quaternion arguments formed in double would change the last bits of the
// angles, so the test tells the two apart.
TEST(ImuDataGet, FormsTheAngleArgumentsInSinglePrecision) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  const float start[4] = {-0.423708797f, 0.344634533f, 0.819187045f, 0.388063192f};
  // The step before the angles, with nothing measured, only renormalises.
  q0 = start[0], q1 = start[1], q2 = start[2], q3 = start[3];
  imuAHRSupdate(0, 0, 0, 0, 0, 0, 0, 0, 0);
  const float w = q0, a = q1, b = q2, c = q3;
  const auto degrees = [](double radians) { return static_cast<float>(radians * 57.3); };
  // Single-precision arguments, widened to double for the functions.
  const auto asin_of = [](float x) { return std::asin(static_cast<double>(x)); };
  const auto atan2_of = [](float y, float x) {
    return std::atan2(static_cast<double>(y), static_cast<double>(x));
  };
  const float pitch = degrees(asin_of(-2 * a * c + 2 * w * b));
  const float roll = degrees(atan2_of(2 * b * c + 2 * w * a, -2 * a * a - 2 * b * b + 1));
  const float yaw = degrees(atan2_of(-2 * a * b - 2 * w * c, 2 * b * b + 2 * c * c - 1));
  const double wd = w, ad = a, bd = b, cd = c;
  const bool tells_apart =
      pitch != degrees(std::asin(-2 * ad * cd + 2 * wd * bd)) ||
      roll != degrees(std::atan2(2 * bd * cd + 2 * wd * ad, -2 * ad * ad - 2 * bd * bd + 1)) ||
      yaw != degrees(std::atan2(-2 * ad * bd - 2 * wd * cd, 2 * bd * bd + 2 * cd * cd - 1));
  ASSERT_TRUE(tells_apart);

  q0 = start[0], q1 = start[1], q2 = start[2], q3 = start[3];
  ImuAngles angles;
  ImuAxes gyro, accel, magn;
  imuDataGet(&angles, &gyro, &accel, &magn);
  EXPECT_EQ(angles.fPitch, pitch);
  EXPECT_EQ(angles.fRoll, roll);
  EXPECT_EQ(angles.fYaw, yaw);
}

// The magnetometer's Y and Z are negated after the floor division of the averages: one sample of
// 1 averages to 0 and stays 0, one of -1 averages to -1 and comes out 1. Negating the samples
// would give -1 and 0.
TEST(MagRead, NegatesTheAveragesNotTheSamples) {
  test::PinnedChip chip(ICM20948_ADDRESS);
  chip.set(0x3B, {0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF});  // X 1 (and DRDY), Y 1, Z -1
  int16_t x, y, z;
  icm20948MagRead(&x, &y, &z);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, 1);
}

TEST(ImuInit, WithTheChipStoresItsTypeAndSetsItUp) {
  modelled_chip();
  MotionSensorType type = None;
  imuInit(&type);
  EXPECT_EQ(type, Icm20948);
  const Transfers all = sim::board().trace().compact();
  ASSERT_GT(all.size(), 1 + kSetUpWrites.size());
  EXPECT_EQ(all[0], "0x68 w 00 r ea");
  EXPECT_EQ(Transfers(all.begin() + 1, all.begin() + 1 + kSetUpWrites.size()), kSetUpWrites);
  EXPECT_EQ(q0, 1.0f);
  EXPECT_EQ(q1, 0.0f);
}

}  // namespace
