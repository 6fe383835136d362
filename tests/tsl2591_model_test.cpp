// The TSL2591 model against its datasheet, driven through lgpio calls as a driver would.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <lgpio.h>

#include "virtual_board.h"
#include "chips/tsl2591.h"
#include "chips/tsl2591_registers.h"

namespace {

constexpr int kAddress = 0x29;
namespace reg = sim::tsl2591_registers;
// COMMAND bytes: CMD and normal transaction with the register address.
constexpr int command(uint8_t address) {
  return reg::COMMAND_CMD | reg::TRANSACTION_NORMAL | address;
}
constexpr int ENABLE = command(reg::ENABLE), CONTROL = command(reg::CONTROL),
              AILTL = command(reg::AILTL), AIHTH = command(reg::AIHTL + 1),
              PERSIST = command(reg::PERSIST), ID = command(reg::ID), STATUS = command(reg::STATUS),
              C0DATA = command(reg::C0DATAL), C1DATA = command(reg::C1DATAL);
constexpr int PON = reg::ENABLE_PON, AEN = reg::ENABLE_AEN;

sim::Conditions light(double lux, double infrared_ratio) {
  sim::Conditions c = sim::still_conditions();
  c.illuminance_lux = lux;
  c.infrared_ratio = infrared_ratio;
  return c;
}

class Tsl2591Model : public testing::Test {
 protected:
  void SetUp() override {
    board_ = &test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
    board_->bus().attach(kAddress, std::make_unique<sim::Tsl2591>(board_->chip_context()));
    use_light(500.0, 0.15);
    handle_ = lgI2cOpen(1, kAddress, 0);
    ASSERT_GE(handle_, 0);
  }
  void use_light(double lux, double infrared_ratio) {
    board_->set_scene(std::make_unique<sim::FixedScene>(light(lux, infrared_ratio)));
  }
  void write(int command, int value) { lgI2cWriteByteData(handle_, command, value); }
  int read(int command) { return lgI2cReadByteData(handle_, command); }
  int ch0() { return lgI2cReadWordData(handle_, C0DATA); }
  int ch1() { return lgI2cReadWordData(handle_, C1DATA); }
  // Powers the sensor up with the given CONTROL and lets `seconds` of board time pass.
  void integrate(int control, double seconds) {
    write(CONTROL, control);
    write(ENABLE, PON | AEN);
    lguSleep(seconds);
  }

  sim::Board* board_ = nullptr;
  int handle_ = -1;
};

TEST_F(Tsl2591Model, AnswersItsIdentityThroughTheCommandByte) {
  EXPECT_EQ(read(ID), 0x50);
  // A byte without CMD set is no command: CONTROL keeps its reset value.
  lgI2cWriteByteData(handle_, 0x01, 0x35);
  EXPECT_EQ(read(CONTROL), 0x00);
}

TEST_F(Tsl2591Model, UpdatesBothChannelsOnlyWhenAnIntegrationPeriodCompletes) {
  integrate(0x11, 0.195);  // medium gain, 200 ms
  EXPECT_EQ(ch0(), 0);
  EXPECT_EQ(ch1(), 0);
  EXPECT_EQ(read(STATUS) & 0x01, 0) << "AVALID before the first cycle ends";
  lguSleep(0.006);
  EXPECT_GT(ch0(), 0);
  EXPECT_GT(ch1(), 0);
  EXPECT_EQ(read(STATUS) & 0x01, 0x01);
}

TEST_F(Tsl2591Model, IntegratesOnlyWhilePoweredAndEnabled) {
  write(CONTROL, 0x11);
  write(ENABLE, PON);  // oscillator on, ALS off
  lguSleep(1.0);
  EXPECT_EQ(ch0(), 0);
  write(ENABLE, AEN);  // ALS enabled without power
  lguSleep(1.0);
  EXPECT_EQ(ch0(), 0);
}

TEST_F(Tsl2591Model, KeepsItsRegistersWhenSwitchedOff) {
  integrate(0x11, 0.25);
  const int before0 = ch0(), before1 = ch1();
  write(ENABLE, 0x00);
  use_light(20000.0, 0.3);
  lguSleep(5.0);
  EXPECT_EQ(ch0(), before0);
  EXPECT_EQ(ch1(), before1);
  EXPECT_EQ(read(CONTROL), 0x11);
  EXPECT_EQ(read(STATUS) & 0x01, 0x01);
}

// Channel 0 at one setting divided by channel 0 at another, both below full scale.
struct Scaling {
  int control_low, control_high;
  double lux;
  double ratio;   // datasheet: typical gain scaling, or integration time
  double ratio1;  // the same for channel 1, which differs at maximum gain
};

// CONTROL before and after, as "Control00To10".
std::string scaling_name(const Scaling& s) {
  char name[32];
  std::snprintf(name, sizeof name, "Control%02XTo%02X", s.control_low, s.control_high);
  return name;
}
void PrintTo(const Scaling& s, std::ostream* os) { *os << scaling_name(s); }

class Tsl2591ModelScaling : public Tsl2591Model, public testing::WithParamInterface<Scaling> {};

TEST_P(Tsl2591ModelScaling, CountsScaleWithGainAndIntegrationTime) {
  const Scaling s = GetParam();
  use_light(s.lux, 0.2);
  integrate(s.control_low, 0.75);
  const double low0 = ch0(), low1 = ch1();
  write(ENABLE, 0x00);
  integrate(s.control_high, 0.75);
  ASSERT_LT(ch0(), 37888);
  EXPECT_NEAR(ch0() / low0, s.ratio, s.ratio * 0.01);
  EXPECT_NEAR(ch1() / low1, s.ratio1, s.ratio1 * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Settings, Tsl2591ModelScaling,
                         testing::Values(Scaling{0x00, 0x10, 2000.0, 24.5, 24.5},  // medium / low
                                         Scaling{0x10, 0x20, 100.0, 400.0 / 24.5, 400.0 / 24.5},
                                         Scaling{0x20, 0x30, 20.0, 9200.0 / 400.0, 9900.0 / 400.0},
                                         Scaling{0x00, 0x01, 20000.0, 2.0, 2.0},  // 200 / 100 ms
                                         Scaling{0x00, 0x05, 4000.0, 6.0, 6.0}),  // 600 / 100 ms
                         [](const auto& info) { return scaling_name(info.param); });

TEST_F(Tsl2591Model, SaturatesAtFullScaleOfTheIntegrationTime) {
  use_light(100000.0, 0.3);
  integrate(0x30, 0.15);  // maximum gain, 100 ms
  EXPECT_EQ(ch0(), 37888);
  EXPECT_EQ(ch1(), 37888);
  write(ENABLE, 0x00);
  integrate(0x31, 0.25);  // 200 ms
  EXPECT_EQ(ch0(), 65535);
  EXPECT_EQ(ch1(), 65535);
}

TEST_F(Tsl2591Model, SpecialFunctionE7ClearsBothAlsInterrupts) {
  // Thresholds that channel 0 lies above: the persist and the no-persist interrupt both fire.
  for (int reg = AILTL; reg <= AIHTH; ++reg) write(reg, 0x00);
  write(PERSIST, 0x01);
  write(ENABLE, 0x93);  // NPIEN, AIEN, AEN, PON
  lguSleep(0.25);
  ASSERT_EQ(read(STATUS), 0x31);
  write(0xE7, 0x13);
  EXPECT_EQ(read(STATUS), 0x01);
  EXPECT_EQ(read(AIHTH), 0x00) << "the byte after a special function goes to no register";
}

}  // namespace
