// The fault tracker's lines on the virtual clock: a device that keeps failing is told once, then
// reminded of once a minute of board time, with what failed last.
#include <gtest/gtest.h>

#include <lgpio.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "DEV_Fault_Tracking.h"
#include "test_names.h"
#include "virtual_board.h"

namespace {

struct ReminderCase {
  const char* name;
  std::set<int> failing_at_s;     // board seconds whose cycle has a failed BME280 read
  std::vector<std::string> told;  // "second: line" for every stderr line, after the program's name
};

class FaultReminders : public testing::TestWithParam<ReminderCase> {};

// One report cycle a second of board time, up to a little past the last failure.
TEST_P(FaultReminders, AreToldOnceAMinuteWhileTheDeviceKeepsFailing) {
  test::install_virtual_board();
  std::vector<std::string> told;
  const int last = *GetParam().failing_at_s.rbegin() + 5;
  for (int second = 0; second <= last; ++second) {
    testing::internal::CaptureStderr();
    if (GetParam().failing_at_s.contains(second))
      DEV_Fault_Transfer_Result(0x76, "read", second % 2 ? 0xf7 : 0xfa, LG_I2C_READ_FAILED);
    DEV_Fault_Cycle_End();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string program = std::string(program_invocation_short_name) + ": ";
    if (!err.empty()) {
      EXPECT_TRUE(err.starts_with(program)) << err;
      told.push_back(std::to_string(second) + ": " + err.substr(std::min(program.size(), err.size())));
    }
    lguSleep(1.0);
  }
  EXPECT_EQ(told, GetParam().told);
}

std::set<int> every(int step, int until) {
  std::set<int> seconds;
  for (int second = 0; second <= until; second += step) seconds.insert(second);
  return seconds;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FaultReminders,
    testing::Values(
        ReminderCase{"EveryCycle", every(1, 130),
                     {"0: BME280 (0x76) failing: read at 0xfa: I2C read failed\n",
                      "60: BME280 (0x76) still failing: read at 0xfa: I2C read failed\n",
                      "120: BME280 (0x76) still failing: read at 0xfa: I2C read failed\n"}},
        ReminderCase{"EveryThirtyOneSeconds", every(31, 124),
                     {"0: BME280 (0x76) failing: read at 0xfa: I2C read failed\n",
                      "62: BME280 (0x76) still failing: read at 0xfa: I2C read failed\n",
                      "124: BME280 (0x76) still failing: read at 0xfa: I2C read failed\n"}},
        // A minute is counted from the last line, not from the last failure; the reminder names
        // the failure it comes with.
        ReminderCase{"JustUnderAMinuteApart", {0, 59, 61},
                     {"0: BME280 (0x76) failing: read at 0xfa: I2C read failed\n",
                      "61: BME280 (0x76) still failing: read at 0xf7: I2C read failed\n"}}),
    [](const auto& info) { return test::readable_name(info.param.name); });

}  // namespace
