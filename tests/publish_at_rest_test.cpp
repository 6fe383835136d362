// The board at rest when the publisher stops, whichever way: the trace ends with each set-up
// part's at-rest transfers and the closes, and the chip models show the parts at rest. The console
// monitor's exit leaves the bus alone.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DEV_Host_Files.h"
#include "chips/ak09916.h"
#include "chips/icm20948.h"
#include "chips/ltr390.h"
#include "chips/sgp40.h"
#include "chips/tsl2591.h"
#include "fixture_files.h"
#include "publish_run.h"
#include "run_monitor.h"
#include "run_publisher.h"
#include "virtual_board.h"

namespace {

// SGP40 heater off; TSL2591 ENABLE 0x00; LTR390 MAIN_CTRL standby; AK09916 CNTL2 power-down
// through slave 1 and one pass of the master, which ends with I2C_MST_EN clear; the ICM-20948
// asleep (PWR_MGMT_1 SLEEP with clock source 1).
const std::vector<std::string> kAtRest = {
    "0x59 w 36 15", "0x29 w a0 00",      "0x53 w 00 00", "0x68 w 7f 30", "0x68 w 07 0c",
    "0x68 w 08 31", "0x68 w 0a 00",      "0x68 w 09 81", "0x68 w 7f 00", "0x68 w 03 r 00",
    "0x68 w 03 20", "lguSleep 0.005000", "0x68 w 03 00", "0x68 w 06 41",
};

// The trace's last lines as compact text: a transfer as "0xNN w .. r ..", another call as its
// name and detail; the closes counted apart.
struct TraceTail {
  std::vector<std::string> before_closes;
  int closes = 0;
};

TraceTail tail_of(const std::string& path) {
  std::ifstream trace(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(trace, line);) {
    // "time call  detail -> result"
    const size_t call_end = line.find(' ', line.find(' ') + 1);
    std::string body = line.substr(line.find(' ') + 1);
    body = body.substr(0, body.find(" ->"));
    const std::string call = body.substr(0, body.find(' '));
    std::string detail = body.substr(body.find_first_not_of(' ', call.size()));
    (void)call_end;
    lines.push_back(call == "lgI2cClose" ? "close"
                    : call == "lguSleep" ? "lguSleep " + detail
                                         : detail);
  }
  TraceTail tail;
  while (!lines.empty() && lines.back() == "close") {
    ++tail.closes;
    lines.pop_back();
  }
  const size_t keep = std::min(lines.size(), kAtRest.size());
  tail.before_closes.assign(lines.end() - static_cast<std::ptrdiff_t>(keep), lines.end());
  return tail;
}

struct StopCase {
  const char* name;
  int signal;             // sent once two records have arrived, or 0
  const char* stdout_to;  // a file for the records, or nullptr
  int exit_status;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class PublishAtRest : public testing::TestWithParam<StopCase> {};

TEST_P(PublishAtRest, TraceEndsWithTheAtRestTransfersAndTheCloses) {
  test::FixtureFile trace("");
  test::PublishOptions options;
  if (GetParam().signal) {
    options.lines_before_action = 2;
    options.action = [](test::ForkedChild& child) { child.signal(GetParam().signal); };
  }
  if (GetParam().stdout_to) options.stdout_path = GetParam().stdout_to;
  const auto run =
      test::run_publisher({{"ENVMON_SIM_CLOCK", "virtual"},
                           {"ENVMON_SIM_SCENE", "room"},
                           {"ENVMON_SIM_STOP_AFTER", GetParam().signal ? "100000" : "20"},
                           {"ENVMON_SIM_TRACE", trace.path()}},
                          options);
  EXPECT_EQ(run.exit_status, GetParam().exit_status) << run.err;
  const TraceTail tail = tail_of(trace.path());
  EXPECT_EQ(tail.before_closes, kAtRest);
  EXPECT_EQ(tail.closes, 5);  // one handle per chip on bus 1
  if (GetParam().exit_status == 1) {
    EXPECT_TRUE(run.err.ends_with(
        "envmon-publish-sim: cannot write a record to standard output: No space left on device\n"))
        << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, PublishAtRest,
                         testing::Values(StopCase{"Sigint", 0, nullptr, 0},
                                         StopCase{"Sigterm", SIGTERM, nullptr, 0},
                                         // Each of these ended it mid-cycle, the heater on.
                                         StopCase{"Sighup", SIGHUP, nullptr, 0},
                                         StopCase{"Sigquit", SIGQUIT, nullptr, 0},
                                         StopCase{"Sigusr1", SIGUSR1, nullptr, 0},
                                         StopCase{"Sigusr2", SIGUSR2, nullptr, 0},
                                         StopCase{"Sigalrm", SIGALRM, nullptr, 0},
                                         StopCase{"WriteFailure", 0, "/dev/full", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// In the process itself, so that the chip models can be looked at: stopped by a real signal
// from the output, or by an output that cannot deliver.
class PublishAtRestModels : public testing::TestWithParam<StopCase> {};

class CountingOutput : public publisher::Output {
 public:
  explicit CountingOutput(const StopCase& stop) : stop_(stop) {}
  void Take(publisher::OutputRecord&) override {
    if (++records_ < 10) return;
    if (stop_.signal) {
      raise(stop_.signal);
      return;
    }
    ended_ = publisher::OutputEnd{publisher::OutputEnd::Reason::kWriteFailed, ENOSPC};
  }
  std::optional<publisher::OutputEnd> Ended() override { return ended_; }

 private:
  StopCase stop_;
  int records_ = 0;
  std::optional<publisher::OutputEnd> ended_;
};

TEST_P(PublishAtRestModels, EveryPartIsAtRest) {
  sim::Board& board = test::install_virtual_board();
  publisher::ClearStopRequest();
  publisher::InstallStopHandlers();
  std::vector<publisher::RatedOutput> outputs;
  outputs.push_back({std::make_unique<CountingOutput>(GetParam()), 0});
  const auto end = publisher::Run({}, std::move(outputs), DEV_Issue_Path());
  EXPECT_EQ(end.reason, GetParam().signal ? publisher::RunEnd::Reason::kStopped
                                          : publisher::RunEnd::Reason::kWriteFailed);
  EXPECT_FALSE(board.bus().device_as<sim::Sgp40>(0x59).hotplate_on());
  EXPECT_EQ(board.bus().device_as<sim::Tsl2591>(0x29).enable_bits(), 0x00);
  EXPECT_FALSE(board.bus().device_as<sim::Ltr390>(0x53).light_sensor_enabled());
  auto& icm = board.bus().device_as<sim::Icm20948>(0x68);
  EXPECT_EQ(icm.auxiliary_bus().device_as<sim::Ak09916>(0x0C).mode(), 0);
  EXPECT_TRUE(icm.sleeping());
  EXPECT_FALSE(icm.master_enabled());
  EXPECT_EQ(board.trace().compact({"lgI2cClose"}).size(), 5u);
}

TEST(PublishAtRestModels, TheSetUpLeavesThePartsAwake) {
  sim::Board& board = test::install_virtual_board();
  Sensor_Setup();
  Sensor_Readings readings;
  Sensor_Cycle(&readings, Sensor_Compensation_From_BME280);
  EXPECT_TRUE(board.bus().device_as<sim::Sgp40>(0x59).hotplate_on());
  EXPECT_TRUE(board.bus().device_as<sim::Ltr390>(0x53).light_sensor_enabled());
  auto& icm = board.bus().device_as<sim::Icm20948>(0x68);
  EXPECT_NE(icm.auxiliary_bus().device_as<sim::Ak09916>(0x0C).mode(), 0);
  EXPECT_FALSE(icm.sleeping());
}

INSTANTIATE_TEST_SUITE_P(Stops, PublishAtRestModels,
                         testing::Values(StopCase{"Sigint", SIGINT, nullptr, 0},
                                         StopCase{"Sigterm", SIGTERM, nullptr, 0},
                                         StopCase{"WriteFailure", 0, nullptr, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The console monitor stops without a word to the bus: no at-rest transfer, no close.
TEST(MonitorExit, LeavesTheBusAlone) {
  test::FixtureFile trace("");
  const auto run = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                                      {"ENVMON_SIM_SCENE", "room"},
                                      {"ENVMON_SIM_STOP_AFTER", "10"},
                                      {"ENVMON_SIM_TRACE", trace.path()}});
  ASSERT_EQ(run.exit_status, 0);
  std::ifstream in(trace.path());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("lgI2cClose"), std::string::npos);
  EXPECT_EQ(text.find("0x59 w 36 15"), std::string::npos);
  // The last call is the one the stop signal interrupted: a sleep or a transfer of the cycle.
  EXPECT_EQ(text.find("0x68 w 06 41"), std::string::npos);
}

}  // namespace
