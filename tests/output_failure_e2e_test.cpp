// Standard output that cannot take the report: the monitor says so on stderr and ends with status
// 1, waits for a descriptor that is only full, and never writes into a device's descriptor.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fixture_files.h"
#include "monitor_process.h"
#include "run_monitor.h"

namespace {

const std::map<std::string, std::string> kVirtualRun = {{"ENVMON_SIM_CLOCK", "virtual"},
                                                       {"ENVMON_SIM_STOP_AFTER", "30"}};

// The lines of `text` that begin with `start`.
int lines_starting(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.starts_with(start);
  return count;
}

struct Undeliverable {
  const char* name;
  std::function<int()> open_output;  // the descriptor the monitor gets as its standard output
  bool ignore_sigpipe;
  const char* error;
};

class UndeliverableOutput : public testing::TestWithParam<Undeliverable> {};

TEST_P(UndeliverableOutput, IsOneLineOnStderrAndStatusOne) {
  const int out = GetParam().open_output();
  ASSERT_GE(out, 0);
  test::MonitorProcess monitor({.environment = kVirtualRun,
                                .standard_output = out,
                                .ignore_sigpipe = GetParam().ignore_sigpipe,
                                .wrapper = {}});
  close(out);
  const auto status = monitor.wait_for(30.0);
  const std::string err = monitor.err();
  EXPECT_TRUE(test::exited_with(status, 1)) << err;
  const std::string line =
      std::string("envmon-sim: cannot write to standard output: ") + GetParam().error + "\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(lines_starting(err, "envmon-sim: cannot write"), 1) << err;
}

int reader_gone() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  close(ends[0]);
  return ends[1];
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, UndeliverableOutput,
    testing::Values(
        Undeliverable{"DevFull", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, false,
                      "No space left on device"},
        Undeliverable{"PipeWithoutReaderAndSigpipeIgnored", reader_gone, true, "Broken pipe"},
        Undeliverable{"DescriptorOpenForReading",
                      [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, false,
                      "Bad file descriptor"}),
    [](const auto& info) { return std::string(info.param.name); });

// `envmon | head` with SIGPIPE as the shell leaves it: the signal ends the monitor, quietly.
TEST(UndeliverableOutput, PipeWithoutReaderEndsBySigpipeQuietly) {
  const int out = reader_gone();
  test::MonitorProcess monitor({.environment = kVirtualRun,
                                .standard_output = out,
                                .ignore_sigpipe = false,
                                .wrapper = {}});
  close(out);
  const auto status = monitor.wait_for(30.0);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGPIPE);
  EXPECT_EQ(lines_starting(monitor.err(), "envmon-sim: cannot write"), 0);
}

// A non-blocking pipe that fills up: the monitor waits for room (EAGAIN, then poll) and loses
// nothing, so a reader that comes late reads what a prompt one does.
TEST(FullOutput, WaitsAndDeliversEveryByte) {
  // Long enough to fill a pipe many times over.
  const std::map<std::string, std::string> long_run = {{"ENVMON_SIM_CLOCK", "virtual"},
                                                       {"ENVMON_SIM_STOP_AFTER", "600"}};
  const auto prompt = test::run_monitor(long_run);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  test::MonitorProcess monitor({.environment = long_run,
                                .standard_output = ends[1],
                                .ignore_sigpipe = false,
                                .wrapper = {}});
  close(ends[1]);
  EXPECT_TRUE(monitor.wait_until_sleeping_in("poll", 30.0)) << monitor.sleeps_in();
  std::string late;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(ends[0], chunk, sizeof chunk);
    if (n > 0) {
      late.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  close(ends[0]);
  EXPECT_TRUE(test::exited_with(monitor.wait_for(30.0), 0)) << monitor.err();
  EXPECT_EQ(late, prompt.out);
}

// Started with standard output closed: /dev/null takes descriptor 1 before anything else opens a
// file, so neither the trace file nor a device's descriptor receives the report.
TEST(ClosedOutput, ReportGoesNowhereAndTheRunEndsAsUsual) {
  test::FixtureFile trace("");
  auto environment = kVirtualRun;
  environment["ENVMON_SIM_TRACE"] = trace.path();
  test::MonitorProcess monitor(
      {.environment = environment, .standard_output = -1, .ignore_sigpipe = false, .wrapper = {}});
  const auto status = monitor.wait_for(30.0);
  const std::string err = monitor.err();
  EXPECT_TRUE(test::exited_with(status, 0)) << err;
  EXPECT_EQ(lines_starting(err, "envmon-sim: cannot write"), 0) << err;
  std::ifstream file(trace.path());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("lgGpiochipOpen"), std::string::npos);
  EXPECT_EQ(text.find("USE_DEV_LIB"), std::string::npos);
  EXPECT_EQ(text.find("Handler:exit"), std::string::npos);
}

}  // namespace
