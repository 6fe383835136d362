// The simulated processor under the board: its load profiles, the lag with which its heat
// reaches the board's air, and the board's air drier by as much as it is warmer.
#include <gtest/gtest.h>

#include <cmath>

#include "processor.h"
#include "scene.h"

namespace {

using sim::CpuLoad;

TEST(ProcessorModel, TheLoadProfiles) {
  EXPECT_EQ(sim::cpu_temperature_c(CpuLoad::Idle, 1000.0), 45.0);
  EXPECT_EQ(sim::cpu_temperature_c(CpuLoad::Busy, 1000.0), 75.0);
  struct At {
    double seconds;
    double celsius;
  };
  // Idle, the step to busy five minutes in, the ramp down, the ramp to a middle load, the step
  // down, and the same two hours later.
  for (const At at : {At{0, 45}, At{299, 45}, At{300, 75}, At{1800, 75}, At{2100, 60},
                      At{2400, 45}, At{3750, 53.5}, At{5399, 62}, At{5400, 45}, At{7500, 75}})
    EXPECT_NEAR(sim::cpu_temperature_c(CpuLoad::Steps, at.seconds), at.celsius, 1e-9) << at.seconds;
}

// The lag's closed form against a first-order filter integrated in small steps.
TEST(ProcessorModel, TheBoardFollowsTheProcessorWithItsLag) {
  for (const double lag : {60.0, 180.0, 600.0}) {
    double y = sim::cpu_temperature_c(CpuLoad::Steps, 0);
    constexpr double kStep = 0.05;
    for (double t = kStep; t <= 3 * 7200.0; t += kStep) {
      y += (sim::cpu_temperature_c(CpuLoad::Steps, t - kStep / 2) - y) * kStep / lag;
      if (std::fmod(t, 150.0) < kStep) {
        ASSERT_NEAR(sim::lagged_cpu_temperature_c(CpuLoad::Steps, lag, t), y, 0.02)
            << "lag " << lag << " at " << t;
      }
    }
  }
  // One lag after the step to busy, the board has 63 % of the way.
  EXPECT_NEAR(sim::lagged_cpu_temperature_c(CpuLoad::Steps, 180.0, 480.0),
              45.0 + 30.0 * (1 - std::exp(-1.0)), 1e-9);
}

TEST(ProcessorModel, TheBoardsAirIsTheRoomsWarmedByKOfTheProcessorsExcess) {
  const sim::Heating heating{CpuLoad::Busy, 0.25, 180.0};
  auto board = sim::heated_board(std::make_unique<sim::FixedScene>(sim::still_conditions()), heating, 1);
  const sim::Conditions c = board->at(3600.0);
  EXPECT_EQ(c.room_temperature_c, 22.0);
  EXPECT_EQ(c.room_humidity_pct, 45.0);
  EXPECT_NEAR(c.temperature_c, 22.0 + 0.25 * (75.0 - 22.0) + 0.4, 1e-9);
  EXPECT_NEAR(c.cpu_temperature_c, 75.0, 0.5);
  // The same water vapour: at 35.65 °C the saturation pressure is about 2.2 times 22 °C's.
  EXPECT_NEAR(c.humidity_pct, 45.0 * 26.43 / 58.23, 0.1);
}

}  // namespace
