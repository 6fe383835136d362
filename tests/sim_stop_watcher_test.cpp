// The stop watcher on the virtual clock: a monitor that waits for a signal (its halt) is idle, and
// board time jumps to the stop time; a monitor that is busy without calling lgpio, or blocked in
// writing its report, is not. Each case runs in a child of its own, where the signal can land.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "forked_child.h"
#include "virtual_board.h"

namespace {

constexpr double kStopSeconds = 5.0;
// Long enough for several watch intervals.
constexpr long kBusyMs = 500;

volatile sig_atomic_t interrupted = 0;
void record_interrupt(int) { interrupted = 1; }

sim::Board& install_board_that_stops() {
  signal(SIGINT, record_interrupt);
  auto settings = test::virtual_settings();
  settings.stop_after_seconds = kStopSeconds;
  return test::install_virtual_board(settings);
}

void sleep_ms(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// The child's exit status: 0 when no signal came and board time stayed where it was.
[[noreturn]] void exit_with_verdict(const sim::Board& board) {
  _exit(interrupted || board.clock().now_ns() != 0 ? 1 : 0);
}

TEST(StopWatcher, AHaltWaitingForASignalJumpsToTheStopTime) {
  test::ForkedChild child([] {
    sim::Board& board = install_board_that_stops();
    sigset_t none;
    sigemptyset(&none);
    while (!interrupted) sigsuspend(&none);
    _exit(board.clock().now_ns() == sim::seconds_to_ns(kStopSeconds) ? 0 : 1);
  });
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "board time was not the stop time";
}

// Work in short steps between short sleeps, as a slow thread on a busy host may look: asleep at
// most looks, yet using processor time.
TEST(StopWatcher, WorkWithoutLgpioCallsIsNotIdle) {
  test::ForkedChild child([] {
    const sim::Board& board = install_board_that_stops();
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
      sleep_ms(1);
      clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 <
             kBusyMs);
    exit_with_verdict(board);
  });
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "taken for idle";
}

// A reader that lags leaves the monitor blocked in write, using no processor time at all.
TEST(StopWatcher, ABlockedWriteOfTheReportIsNotIdle) {
  constexpr size_t kBytes = 1 << 20;  // far more than a pipe holds
  test::ForkedChild child([] {
    const sim::Board& board = install_board_that_stops();
    const std::string report(kBytes, 'x');
    for (size_t done = 0; done < report.size();) {
      const ssize_t n = write(STDOUT_FILENO, report.data() + done, report.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
    exit_with_verdict(board);
  });
  sleep_ms(kBusyMs);
  EXPECT_EQ(child.read_all().size(), kBytes);
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "taken for idle";
}

}  // namespace
