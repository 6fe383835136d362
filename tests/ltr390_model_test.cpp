// The LTR390 model against its datasheet, driven through lgpio calls as a driver would.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <lgpio.h>

#include "virtual_board.h"
#include "chips/ltr390.h"
#include "chips/ltr390_registers.h"

namespace {

constexpr int kAddress = 0x53;
using namespace sim::ltr390_registers;
constexpr uint8_t MEAS_RATE = ALS_UVS_MEAS_RATE, GAIN = ALS_UVS_GAIN;
constexpr uint8_t UVS_MODE_ON = MAIN_CTRL_UVS_MODE | MAIN_CTRL_ENABLE;
constexpr uint8_t ALS_MODE_ON = MAIN_CTRL_ENABLE;
constexpr int RATE_20BIT_2000MS = 0x06;

class Ltr390Model : public testing::Test {
 protected:
  // The board starts empty and gets this one chip, so nothing else answers on the bus. The scene
  // is set before the handle is opened, and a failed open ends the test here, before its body
  // runs.
  void SetUp() override {
    board_ = &test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
    board_->bus().attach(kAddress, std::make_unique<sim::Ltr390>(board_->chip_context()));
    use_uv(1.0);
    handle_ = lgI2cOpen(1, kAddress, 0);
    ASSERT_GE(handle_, 0);
  }
  // Replaces the whole scene; the conditions other than the UV index stay those of the still one.
  void use_uv(double uv_index) {
    sim::Conditions c = sim::still_conditions();
    c.uv_index = uv_index;
    board_->set_scene(std::make_unique<sim::FixedScene>(c));
  }
  void write(int reg, int value) { lgI2cWriteByteData(handle_, reg, value); }
  int read(int reg) { return lgI2cReadByteData(handle_, reg); }
  // The low byte comes first, in three separate register reads: 0x7F, 0x01 and 0x00 make 127 + 256
  // = 383.
  int data(int first) { return read(first) | read(first + 1) << 8 | read(first + 2) << 16; }
  // Board time since the UVS measurements began.
  void at(double seconds) { lguSleep(seconds - (board_->clock().now() - started_)); }
  // Rate and gain are written before the chip is enabled, so the first conversion already uses
  // them. The start time is taken last, and at() counts from it: at(0.39) followed by at(0.41)
  // sleeps just 0.02 s the second time. Call this before at(), and give at() rising times.
  void start_uv(int meas_rate, int gain) {
    write(MEAS_RATE, meas_rate);
    write(GAIN, gain);
    write(MAIN_CTRL, UVS_MODE_ON);
    started_ = board_->clock().now();
  }

  sim::Board* board_ = nullptr;
  int handle_ = -1;
  double started_ = 0.0;
};

// The order of the two status reads matters, as the first one clears what it returns.
TEST_F(Ltr390Model, AnswersItsPartIdAndResetDefaults) {
  EXPECT_EQ(read(PART_ID), 0xB2);
  EXPECT_EQ(read(MEAS_RATE), 0x22);
  EXPECT_EQ(read(GAIN), 0x01);
  EXPECT_EQ(read(MAIN_STATUS), 0x20) << "power-on status";
  EXPECT_EQ(read(MAIN_STATUS), 0x00) << "cleared once read";
}

// 2300 / 18 * 3 = 383.3 gives 383, and twice that, 766.7, rounds up to 767. The second conversion
// starts 2 s after the first and takes 400 ms, so its count appears at 2.4 s although the scene
// changed at 0.41 s.
TEST_F(Ltr390Model, MeasuresUvOncePerMeasurementPeriod) {
  start_uv(RATE_20BIT_2000MS, 0x01);
  at(0.39);
  EXPECT_EQ(data(UVS_DATA_0), 0) << "the first 400 ms conversion has not ended";
  at(0.41);
  EXPECT_EQ(data(UVS_DATA_0), 383);  // 2300 counts per UV index at gain 18, here gain 3
  EXPECT_EQ(read(MAIN_STATUS) & 0x08, 0x08);
  EXPECT_EQ(read(MAIN_STATUS) & 0x08, 0x00);
  use_uv(2.0);
  at(2.39);
  EXPECT_EQ(data(UVS_DATA_0), 383) << "the last count holds until the next measurement";
  at(2.41);
  EXPECT_EQ(data(UVS_DATA_0), 767);
}

TEST_F(Ltr390Model, MeasuresUvOnlyInUvsModeWhileEnabled) {
  write(MAIN_CTRL, 0x08);  // UVS mode, not enabled
  // Longer than a 2 s period and a conversion together.
  lguSleep(3.0);
  EXPECT_EQ(data(UVS_DATA_0), 0);
  write(MAIN_CTRL, ALS_MODE_ON);
  lguSleep(3.0);
  EXPECT_EQ(data(UVS_DATA_0), 0);
  EXPECT_GT(data(ALS_DATA_0), 0);
}

TEST_F(Ltr390Model, HoldsTheLastCountWhenDisabled) {
  start_uv(RATE_20BIT_2000MS, 0x01);
  at(0.5);
  write(MAIN_CTRL, 0x08);
  // The light changes after the chip is disabled, so a count other than 383 would mean that it
  // went on measuring.
  use_uv(5.0);
  lguSleep(10.0);
  EXPECT_EQ(data(UVS_DATA_0), 383);
}

struct UvCase {
  int meas_rate, gain;
  double uv_index;
  int counts;
};

// MEAS_RATE, GAIN and the UV index, as "Rate06Gain04Uvi1".
std::string uv_name(const UvCase& c) {
  char name[48];
  // gtest takes letters, digits and underscores in a test name and needs each to be unique, so the
  // UV index is cut to a whole number. Cases that differ just in its fraction would clash.
  std::snprintf(name, sizeof name, "Rate%02XGain%02XUvi%d", c.meas_rate, c.gain,
                static_cast<int>(c.uv_index));
  return name;
}
void PrintTo(const UvCase& c, std::ostream* os) { *os << uv_name(c); }

class Ltr390ModelUv : public Ltr390Model, public testing::WithParamInterface<UvCase> {};

TEST_P(Ltr390ModelUv, CountsFollowGainAndResolutionUpToFullScale) {
  const UvCase c = GetParam();
  use_uv(c.uv_index);
  start_uv(c.meas_rate, c.gain);
  // At the 2 s rate this is past the second conversion, which ends at 2.4 s.
  at(2.5);
  EXPECT_EQ(data(UVS_DATA_0), c.counts);
}

// 18 bits resolve a quarter of 20 bits, 2300 / 4 = 575, and gain 1 gives 2300 / 18 = 127.8,
// rounded to 128. At a UV index of 500 the count would be 1,150,000 at 20 bits and 71,875 at 16,
// both beyond full scale, so they stop at the highest value.
INSTANTIATE_TEST_SUITE_P(
    Settings, Ltr390ModelUv,
    testing::Values(UvCase{0x06, 0x04, 1.0, 2300},      // gain 18, 20 bit: the sensitivity
                    UvCase{0x26, 0x04, 1.0, 575},       // 18 bit, 100 ms
                    UvCase{0x06, 0x00, 1.0, 128},       // gain 1
                    UvCase{0x06, 0x04, 500.0, 0xFFFFF},  // 20-bit full scale
                    UvCase{0x46, 0x04, 500.0, 0xFFFF}),  // 16-bit full scale
    [](const auto& info) { return uv_name(info.param); });

}  // namespace
