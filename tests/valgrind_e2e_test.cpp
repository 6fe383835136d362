// Two hundred report cycles of envmon-sim under valgrind's memcheck: no errors, no leaks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "report_format.h"
#include "run_monitor.h"

namespace {

constexpr int kCycles = 200;

// The shell returns a non-zero status when the program is not found, which skips the test instead
// of failing it.
bool valgrind_present() { return std::system("valgrind --version >/dev/null 2>&1") == 0; }

TEST(Valgrind, TwoHundredCyclesWithoutErrorsOrLeaks) {
  if (!valgrind_present()) GTEST_SKIP() << "valgrind is not installed";
  // Board time for the cycles, from a plain run of the same scene.
  const auto plain = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                                        {"ENVMON_SIM_SCENE", "room"},
                                        {"ENVMON_SIM_STOP_AFTER", "60"}});
  const auto plain_blocks = test::blocks_of(plain.out).size();
  ASSERT_GT(plain_blocks, 0u);
  // If the plain run gave 40 blocks, a cycle would last 1.5 s and the stop would be at 1.5 * 201 =
  // 301.5 s. The extra cycle leaves a margin for rounding; the assertion above prevents a division
  // by zero.
  const double stop = 60.0 / static_cast<double>(plain_blocks) * (kCycles + 1);

  // Memcheck's findings become exit status 99, and --quiet keeps its banner out of stderr, which
  // is compared exactly below.
  const auto run = test::run_monitor_under(
      {"valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
       "--errors-for-leak-kinds=definite,indirect,possible",
       "--show-leak-kinds=definite,indirect,possible", "--quiet"},
      {{"ENVMON_SIM_CLOCK", "virtual"},
       {"ENVMON_SIM_SCENE", "room"},
       {"ENVMON_SIM_STOP_AFTER", std::to_string(stop)}},
      600.0);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "envmon-sim: sensors answering: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916\n");
  EXPECT_GE(test::blocks_of(run.out).size(), static_cast<size_t>(kCycles));
  EXPECT_TRUE(run.out.ends_with(test::kExitLine));
}

}  // namespace
