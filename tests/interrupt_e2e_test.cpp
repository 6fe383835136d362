// SIGINT at seeded random board times, from start-up through the report cycle: every run ends
// with the interrupt line as its last bytes and status 0, promptly in board time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "DEV_Config.h"
#include "fixture_files.h"
#include "forked_child.h"
#include "monitor_process.h"
#include "report_format.h"
#include "run_monitor.h"
#include "virtual_board.h"

namespace {

// Board time at which the monitor stopped: the end of the last lgpio call in the trace (a sleep
// ends its duration after it starts).
double exit_board_time(const std::string& trace_path) {
  std::ifstream trace(trace_path);
  double last = 0.0;
  for (std::string line; std::getline(trace, line);) {
    std::istringstream fields(line);
    double at = 0.0;
    std::string call;
    fields >> at >> call;
    double seconds = 0.0;
    if (call == "lguSleep") fields >> seconds;
    last = std::max(last, at + seconds);
  }
  return last;
}

// The board time of the signal for run `n`: spread over the start-up and the first cycles.
double signal_time(int n) {
  std::mt19937_64 random(static_cast<uint64_t>(n) * 7919 + 1);
  return std::uniform_real_distribution<double>(0.0, 6.0)(random);
}

class RandomInterrupt : public testing::TestWithParam<int> {};

TEST_P(RandomInterrupt, EndsWithTheExitLineAndStatusZeroWithin600ms) {
  test::FixtureFile trace("");
  const double at = signal_time(GetParam());
  char stop[32];
  std::snprintf(stop, sizeof stop, "%.6f", at);
  const auto run = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                                      {"ENVMON_SIM_SCENE", "room"},
                                      {"ENVMON_SIM_SEED", std::to_string(GetParam())},
                                      {"ENVMON_SIM_STOP_AFTER", stop},
                                      {"ENVMON_SIM_TRACE", trace.path()}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with(test::kExitLine)) << "signal at " << at;
  EXPECT_EQ(run.out.find(test::kExitLine), run.out.size() - test::kExitLine.size());
  for (const auto block : test::blocks_of(run.out)) EXPECT_TRUE(test::well_formed_block(block));
  EXPECT_LE(exit_board_time(trace.path()), at + 0.6) << "signal at " << at;
}

std::string seed_name(const testing::TestParamInfo<int>& info) {
  return "Seed" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomInterrupt, testing::Range(0, 200), seed_name);

void record_interrupt(int) { DEV_Exit_Requested = 1; }

class RandomInterruptInTheHalt : public testing::TestWithParam<int> {};

// The halt cannot be reached through envmon-sim on a host whose issue file passes the check, so
// the board layer runs here in a child with a four-letter issue word.
TEST_P(RandomInterruptInTheHalt, EndsWithTheExitLineAndStatusZero) {
  test::FixtureFile cpuinfo("Model\t: Raspberry Pi 4 Model B\n"), issue("Arch Linux\n");
  const double at = signal_time(1000 + GetParam()) / 3.0;
  test::ForkedChild child([&] {
    signal(SIGINT, record_interrupt);
    auto settings = test::virtual_settings();
    settings.stop_after_seconds = at;
    test::install_virtual_board(settings);
    DEV_ModuleInit_Files(cpuinfo.path(), issue.path());
  });
  const std::string out = child.read_all();
  const int status = child.wait();
  EXPECT_TRUE(out.ends_with("Device read failed or unrecognized!!!\r\n" + test::kExitLine)) << out;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomInterruptInTheHalt, testing::Range(0, 10), seed_name);

// A pipe whose read end the test holds and never reads: once it is full, every write blocks.
class UnreadPipe {
 public:
  UnreadPipe() {
    if (pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~UnreadPipe() {
    close(ends_[0]);
    close(ends_[1]);
  }
  int write_end() const { return ends_[1]; }

 private:
  int ends_[2];
};

struct Interrupts {
  const char* name;
  int signals;
};

class InterruptWhileStdoutIsBlocked : public testing::TestWithParam<Interrupts> {};

// The monitor blocked in a write to a reader that has stopped (a pager left alone, a stalled
// journal): SIGINT ends it, with status 0. (How soon is make bench's.)
TEST_P(InterruptWhileStdoutIsBlocked, ExitsWithStatusZero) {
  UnreadPipe out;
  test::MonitorProcess monitor({.environment = {{"ENVMON_SIM_CLOCK", "virtual"}},
                                .standard_output = out.write_end(),
                                .wrapper = {}});
  ASSERT_TRUE(monitor.wait_until_sleeping_in("pipe_write", 30.0));
  for (int n = 0; n < GetParam().signals; ++n) kill(monitor.pid(), SIGINT);
  EXPECT_TRUE(test::exited_with(monitor.wait_for(60.0), 0)) << monitor.err();
}

// The calls on standard output that strace recorded in `path`, with the padding strace puts
// before " = result" taken out.
std::vector<std::string> stdout_calls(const char* path) {
  std::ifstream trace(path);
  std::vector<std::string> on_stdout;
  for (std::string line; std::getline(trace, line);) {
    if (!line.starts_with("write(1,") && !line.starts_with("fcntl(1,") &&
        !line.starts_with("poll([{fd=1,") && !line.starts_with("ppoll([{fd=1,"))
      continue;
    const size_t result = line.rfind(" = ");
    const size_t padding = line.find_last_not_of(' ', result);
    if (result != std::string::npos && padding != std::string::npos)
      line.erase(padding + 1, result - padding - 1);
    on_stdout.push_back(line);
  }
  return on_stdout;
}

// strace's command line, recording the calls on standard output into `path`.
std::vector<std::string> strace_into(const char* path) {
  return {"strace", "-qq", "-s", "1000000", "-e", "trace=write,fcntl,poll,ppoll", "-e",
          "signal=none", "-o", path};
}

// Whether `call` is a poll for room on standard output that does not wait and found `ready`
// descriptors. aarch64 has no poll system call, and qemu-user runs every guest's poll as the
// host's ppoll (with a signal-set size of its own), so both spellings count.
bool polls_stdout_without_waiting(const std::string& call, int ready) {
  const bool polls =
      call.starts_with("poll([{fd=1, events=POLLOUT}], 1, 0)") ||
      call.starts_with("ppoll([{fd=1, events=POLLOUT}], 1, {tv_sec=0, tv_nsec=0}, NULL, ");
  const size_t result = call.find(") = ");
  return polls && result != std::string::npos &&
         call.substr(result + 4).starts_with(std::to_string(ready) + " ");
}

// LeakSanitizer cannot work in a traced process; the other tests look for leaks.
const std::pair<const std::string, std::string> kNoLeakCheck{"ASAN_OPTIONS", "detect_leaks=0"};

// Under strace: the exit line is attempted only when poll finds room, and standard output's open
// file, which the shell and the rest of a pipeline share, never has its flags changed (a kill
// between setting O_NONBLOCK and clearing it would leave it set for all of them).
TEST_P(InterruptWhileStdoutIsBlocked, AttemptsTheExitLineWithoutChangingTheSharedFlags) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  UnreadPipe out;
  test::FixtureFile calls("");
  test::MonitorProcess monitor({.environment = {{"ENVMON_SIM_CLOCK", "virtual"}, kNoLeakCheck},
                                .standard_output = out.write_end(),
                                .wrapper = strace_into(calls.path())});
  ASSERT_TRUE(monitor.wait_until_sleeping_in("pipe_write", 30.0));
  for (int n = 0; n < GetParam().signals; ++n) kill(monitor.monitor_pid(), SIGINT);
  EXPECT_TRUE(test::exited_with(monitor.wait_for(60.0), 0)) << monitor.err();
  const auto on_stdout = stdout_calls(calls.path());
  ASSERT_FALSE(on_stdout.empty());
  for (const auto& call : on_stdout) EXPECT_FALSE(call.starts_with("fcntl(1, F_SETFL")) << call;
  // The pipe is full: poll finds no room, and nothing is written after it.
  EXPECT_TRUE(polls_stdout_without_waiting(on_stdout.back(), 0)) << on_stdout.back();
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptWhileStdoutIsBlocked,
                         testing::Values(Interrupts{"Once", 1}, Interrupts{"Twice", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that keeps up: poll finds room and the exit line is written whole, with the flags
// untouched.
TEST(InterruptWithRoomOnStdout, WritesTheExitLineAfterPollFindsRoom) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  test::FixtureFile calls("");
  const auto run = test::run_monitor_under(
      strace_into(calls.path()),
      {{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_STOP_AFTER", "3"}, kNoLeakCheck}, 60.0);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with(test::kExitLine));
  const auto on_stdout = stdout_calls(calls.path());
  ASSERT_GE(on_stdout.size(), 2u);
  for (const auto& call : on_stdout) EXPECT_FALSE(call.starts_with("fcntl(1, F_SETFL")) << call;
  EXPECT_TRUE(polls_stdout_without_waiting(on_stdout.end()[-2], 1)) << on_stdout.end()[-2];
  EXPECT_TRUE(on_stdout.back().starts_with("write(1, \"\\r\\nHandler:exit\\r\\n\", 16) = 16"))
      << on_stdout.back();
}

}  // namespace
