// The motion lines of the report follow the board's pose: envmon-sim on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "report_format.h"
#include "run_monitor.h"

namespace {

using Motion = test::Report;

// On a board without hard or soft iron: the console's filter takes the field as it comes.
std::vector<Motion> run_scene(const std::string& scene, const std::string& seconds) {
  const test::Run run = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                                           {"ENVMON_SIM_SCENE", scene},
                                           {"ENVMON_SIM_STOP_AFTER", seconds},
                                           {"ENVMON_SIM_MAG_OFFSET", "0,0,0"},
                                           {"ENVMON_SIM_MAG_SOFT", "1,1,1,0,0,0"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return test::reports_of(run.out);
}

// The still scene holds roll 10°, pitch -5° and yaw 45° from north, in a field of 19.5 µT north,
// 0.8 µT east and 44.6 µT down.
TEST(MotionEndToEnd, OnAStillBoardTheAnglesConvergeToThePose) {
  const auto reports = run_scene("still", "400");
  ASSERT_GT(reports.size(), 100u);
  const Motion& last = reports.back();
  EXPECT_NEAR(last.roll, 10.0, 1.0);
  EXPECT_NEAR(last.pitch, -5.0, 1.0);
  // The heading is taken from magnetic north, 2.35° east of north here, turned by 180°, and
  // printed with 57.3 degrees to the radian.
  const double declination = std::atan2(0.8, 19.5) * 180.0 / std::numbers::pi;
  const double yaw = (45.0 + declination - 180.0) * 57.3 * std::numbers::pi / 180.0;
  EXPECT_NEAR(last.yaw, yaw, 1.0);
}

TEST(MotionEndToEnd, OnAStillBoardTheAxesShowGravityRestAndTheField) {
  const auto reports = run_scene("still", "400");
  ASSERT_FALSE(reports.empty());
  const Motion& last = reports.back();
  constexpr double kDeg = std::numbers::pi / 180.0;
  const double roll = 10.0 * kDeg, pitch = -5.0 * kDeg;
  const double g[3] = {-std::sin(pitch), std::cos(pitch) * std::sin(roll),
                       std::cos(pitch) * std::cos(roll)};
  // Within 1 % of 1 g: besides the noise, a sample can change between the driver's reads of the
  // low and the high byte, which puts one reading of the eight 256 counts off.
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(last.acceleration[axis], 16384.0 * g[axis], 164.0) << axis;
    // What the gyroscope calibration leaves of the zero-rate output.
    EXPECT_LE(std::abs(last.gyroscope[axis]), 8) << axis;
  }
  // 0.15 µT per count; in the accelerometer's frame, with the board face up, the field points down.
  const double field_counts = std::hypot(19.5, 0.8, 44.6) / 0.15;
  EXPECT_NEAR(std::hypot(last.magnetic[0], last.magnetic[1], last.magnetic[2]), field_counts, 3.0);
  EXPECT_LT(last.magnetic[2], -250);
}

TEST(MotionEndToEnd, InTheRoomTheAnglesMoveWithTheBoard) {
  const auto reports = run_scene("room", "300");
  ASSERT_GT(reports.size(), 100u);
  const auto [roll_low, roll_high] = std::minmax_element(
      reports.begin() + 50, reports.end(),
      [](const Motion& a, const Motion& b) { return a.roll < b.roll; });
  const auto [yaw_low, yaw_high] = std::minmax_element(
      reports.begin() + 50, reports.end(),
      [](const Motion& a, const Motion& b) { return a.yaw < b.yaw; });
  EXPECT_GT(roll_high->roll - roll_low->roll, 10.0);
  EXPECT_GT(yaw_high->yaw - yaw_low->yaw, 10.0);
}

}  // namespace
