// The monitor as a user runs it: envmon-sim on the virtual clock, stopped by SIGINT.
#include <gtest/gtest.h>

#include "report_format.h"
#include "run_monitor.h"

namespace {

using test::kExitLine;
using test::kSeparator;

std::string startup_lines() {
  return "USE_DEV_LIB \r\nCurrent environment: " + test::kBoardEnvironmentWord +
         "\r\nDEV I2C Device\r\n";
}

// The block that the still scene gives once every sensor has settled. At x1 oversampling the
// BME280 resolves 2.6 Pa, so the scene's 1013.25 hPa reads as the nearest step below it.
const std::string kStillBlock = kSeparator +
                                "\r\n pressure : 1013.24hPa\r\n"
                                "\r\n temp :  22.00\xE2\x84\x83\r\n"
                                "\r\n hum :  45.00\xEF\xBC\x85\r\n"
                                "\r\n Lux = 490\r\n"  // typical medium gain 24.5, the formula 25
                                "\r\n UVS: 383\r\n"  // 2300 per UV index at gain 18; gain 3 here
                                "\r\n gas : 30277\r\n";

test::Run run_still(const std::string& stop_after) {
  return test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                            {"ENVMON_SIM_SCENE", "still"},
                            {"ENVMON_SIM_STOP_AFTER", stop_after}});
}

TEST(MonitorEndToEnd, PrintsStartUpThenBlocksThenTheExitLine) {
  const test::Run run = run_still("5");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_TRUE(run.out.starts_with(startup_lines())) << run.out.substr(0, 200);
  ASSERT_TRUE(run.out.ends_with(kExitLine));

  const std::string after_startup = run.out.substr(startup_lines().size());
  ASSERT_TRUE(after_startup.starts_with(kSeparator));
  // Every block is whole but the one the signal may have cut short; the last whole one shows the
  // scene as it is. Its motion lines carry the sensors' noise (motion_e2e_test checks their
  // values), and nothing follows them: the sensors have nothing to say in the still scene.
  const auto blocks = test::blocks_of(run.out);
  ASSERT_GE(blocks.size(), 2u);
  const std::string_view block = blocks[blocks.size() - 2];
  ASSERT_TRUE(block.starts_with(kStillBlock)) << block;
  const auto report = test::parse_block(block);
  ASSERT_TRUE(report) << block;
  EXPECT_EQ(report->after, "") << block;
}

TEST(MonitorEndToEnd, StopsWithStatusZeroAndPrintsNothingAfterTheExitLine) {
  const test::Run run = run_still("0.05");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with(kExitLine)) << run.out;
  EXPECT_EQ(run.out.find(kExitLine), run.out.size() - kExitLine.size());
}

// On the real clock the stop watcher runs before main() has installed its handler; a stop time
// of 0 must still end the run through the handler.
TEST(MonitorEndToEnd, StopAtTimeZeroOnTheRealClockEndsThroughTheHandler) {
  for (int run_number = 0; run_number < 5; ++run_number) {
    const test::Run run = test::run_monitor({{"ENVMON_SIM_CLOCK", "real"},
                                             {"ENVMON_SIM_SCENE", "still"},
                                             {"ENVMON_SIM_STOP_AFTER", "0"}});
    EXPECT_EQ(run.exit_status, 0) << "signal " << run.signal;
    EXPECT_TRUE(run.out.ends_with(kExitLine)) << run.out;
  }
}

TEST(MonitorEndToEnd, BadSettingNamesTheVariableAndExitsWithTwo) {
  const test::Run run = test::run_monitor({{"ENVMON_SIM_CLOCK", "sometimes"}});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("ENVMON_SIM_CLOCK"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
