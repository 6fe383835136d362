// Board time: the virtual clock jumps, and ENVMON_SIM_STOP_AFTER raises SIGINT once board time
// reaches it, whether the monitor is sleeping, talking on the bus or waiting for a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <lgpio.h>

#include "virtual_board.h"

namespace {

volatile sig_atomic_t interrupted = 0;
void record_interrupt(int) { interrupted = 1; }

sim::Board& board_stopping_after(double seconds) {
  interrupted = 0;  // an earlier test's stop was seen already
  signal(SIGINT, record_interrupt);
  auto settings = test::virtual_settings();
  settings.stop_after_seconds = seconds;
  return test::install_virtual_board(settings);
}

TEST(VirtualClock, SleepsTakeNoWallTime) {
  auto& board = test::install_virtual_board();
  lguSleep(3600.0);
  lguSleep(0.25);
  EXPECT_EQ(board.clock().now_ns(), 3600'250'000'000LL);
}

// lguTimestamp is the start plus board time: the virtual clock's fixed moment unless a start is
// set, and a set start on the real clock too.
TEST(WallClock, CountsFromTheSettingsStartOnEitherClock) {
  constexpr uint64_t kStartNs = 1'893'456'000'000'000'000;  // 2030-01-01T00:00:00Z
  auto settings = test::virtual_settings();
  test::install_virtual_board(settings);
  lguSleep(1.5);
  EXPECT_EQ(lguTimestamp(), 1'704'067'200'000'000'000ULL + 1'500'000'000ULL);
  settings.start_unix_ns = kStartNs;
  test::install_virtual_board(settings);
  lguSleep(1.5);
  EXPECT_EQ(lguTimestamp(), kStartNs + 1'500'000'000ULL);
  settings.clock = sim::Clock::Kind::Real;
  test::install_virtual_board(settings);
  const uint64_t stamped = lguTimestamp();
  EXPECT_GE(stamped, kStartNs);
  EXPECT_LT(stamped, kStartNs + 3600'000'000'000ULL);  // only a hang takes an hour
}

TEST(VirtualClock, BusTransfersTakeTheirBitTimeAt100kHz) {
  auto& board = test::install_virtual_board();
  const int h = lgI2cOpen(1, 0x76, 0);
  // start, address + write, register byte, repeated start, address + read, one byte, stop
  lgI2cReadByteData(h, 0xD0);
  EXPECT_EQ(board.clock().now_ns(), 39 * 10'000);
}

TEST(VirtualClock, BusTransfersTakeTheirBitTimeAtTheSetBusClock) {
  auto settings = test::virtual_settings();
  settings.bus_hz = 400000;
  auto& board = test::install_virtual_board(settings);
  lgI2cReadByteData(lgI2cOpen(1, 0x76, 0), 0xD0);
  EXPECT_EQ(board.clock().now_ns(), 39 * 2'500);
}

// The real clock sleeps the bits' time too; at 1 kHz a register read keeps the caller 39 ms.
TEST(RealClock, BusTransfersKeepTheCallerForTheirBitTime) {
  sim::Settings settings;
  settings.bus_hz = 1000;
  auto& board = sim::install_board(settings);
  const int h = lgI2cOpen(1, 0x76, 0);
  const int64_t before_ns = board.clock().now_ns();
  lgI2cReadByteData(h, 0xD0);
  lgI2cReadByteData(h, 0xD0);
  EXPECT_GE(board.clock().now_ns() - before_ns, 2 * 39'000'000);
}

TEST(StopAfter, RaisesSigintWhenASleepReachesTheStopTime) {
  auto& board = board_stopping_after(2.0);
  lguSleep(1.0);
  EXPECT_FALSE(interrupted);
  lguSleep(1.5);
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(board.clock().now_ns(), 2'500'000'000LL);  // the sleep still runs to its end
}

TEST(StopAfter, RaisesSigintOnTheFirstCallAtOrPastTheStopTime) {
  board_stopping_after(0.0);
  lgI2cOpen(1, 0x76, 0);
  EXPECT_TRUE(interrupted);
}

TEST(StopAfter, IdleBoardJumpsToTheStopTimeAndRaisesSigint) {
  auto& board = board_stopping_after(100.0);
  lguSleep(1.0);
  // The monitor has nothing to do but wait (as in its halt): no lgpio calls at all.
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  sigset_t waiting = previous;
  sigdelset(&waiting, SIGINT);
  while (!interrupted) sigsuspend(&waiting);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(board.clock().now_ns(), 100'000'000'000LL);
}

}  // namespace
