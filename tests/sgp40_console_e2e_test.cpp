// The console monitor's SGP40 traffic, from the trace of a whole run: the start-up queries, then
// the fixed default frame in every cycle, whatever the air's humidity does.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture_files.h"
#include "report_format.h"
#include "run_monitor.h"

namespace {

// The bytes of every write to the SGP40, in order: "w 26 0f ...".
std::vector<std::string> writes_to_sgp40(const std::string& trace_path) {
  std::ifstream trace(trace_path);
  std::vector<std::string> writes;
  for (std::string line; std::getline(trace, line);) {
    const size_t at = line.find(" 0x59 w ");
    if (at == std::string::npos || line.find(" r ", at) != std::string::npos) continue;
    writes.push_back(line.substr(at + 6, line.find(" -> ") - at - 6));
  }
  return writes;
}

TEST(Sgp40ConsoleEndToEnd, EveryCycleSendsTheFixedDefaultFrame) {
  test::FixtureFile trace("");
  const auto run = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                                      {"ENVMON_SIM_SCENE", "room"},
                                      {"ENVMON_SIM_STOP_AFTER", "20"},
                                      {"ENVMON_SIM_TRACE", trace.path()}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto writes = writes_to_sgp40(trace.path());
  const size_t cycles = test::blocks_of(run.out).size();
  ASSERT_GE(cycles, 20u);
  ASSERT_GE(writes.size(), 2 + cycles - 1);
  EXPECT_EQ(writes[0], "w 20 2f");
  EXPECT_EQ(writes[1], "w 28 0e");
  for (size_t i = 2; i < writes.size(); ++i)
    ASSERT_EQ(writes[i], "w 26 0f 80 00 a2 66 66 93") << "write " << i;
}

}  // namespace
