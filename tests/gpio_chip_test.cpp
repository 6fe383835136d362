// The simulated GPIO chip, driven through the lgpio calls as a program would make them.
#include <gtest/gtest.h>
#include <lgpio.h>

#include "board.h"
#include "virtual_board.h"

namespace sim {
// Has to stand in the namespace of LevelChange, where GoogleTest's argument-dependent lookup finds
// it. It makes a mismatch in the level log readable.
void PrintTo(const LevelChange& change, std::ostream* out) {
  *out << change.time_ns << " ns: line " << change.line << " -> " << change.level;
}
}  // namespace sim

namespace {

using Direction = sim::GpioChip::Direction;

class GpioChipTest : public testing::Test {
 protected:
  void SetUp() override {
    sim::Settings settings = test::virtual_settings();
    // Chip 4 is there for the test of separate chips; the other tests work on chip 0 through
    // handle_.
    settings.gpiochips = {0, 4};
    board_ = &test::install_virtual_board(settings, sim::Population::Empty);
    handle_ = lgGpiochipOpen(0);
    ASSERT_GE(handle_, 0);
  }
  sim::GpioChip& chip() { return *board_->gpiochip(0); }

  sim::Board* board_ = nullptr;
  int handle_ = -1;
};

TEST_F(GpioChipTest, OffersLinesZeroTo53) {
  struct Case {
    int line;
    int result;
  };
  // Both sides of each end of the range: 0 and 53 are accepted, -1 and 54 refused.
  for (const Case& c : {Case{0, LG_OKAY}, Case{53, LG_OKAY}, Case{54, LG_BAD_GPIO_NUMBER},
                        Case{-1, LG_BAD_GPIO_NUMBER}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lgGpioClaimOutput(handle_, 0, c.line, 0), c.result);
    EXPECT_EQ(lgGpioClaimInput(handle_, 0, c.line), c.result);
    // A valid line was last claimed as an input that nothing drives, so it reads 0. A line outside
    // the range reports its bad number rather than that it is unclaimed.
    EXPECT_EQ(lgGpioRead(handle_, c.line), c.result == LG_OKAY ? 0 : c.result);
  }
}

TEST_F(GpioChipTest, OutputShowsWhatIsWritten) {
  ASSERT_EQ(lgGpioClaimOutput(handle_, 0, 18, 1), LG_OKAY);
  EXPECT_EQ(chip().direction(18), Direction::Output);
  EXPECT_EQ(lgGpioRead(handle_, 18), 1);
  EXPECT_EQ(lgGpioWrite(handle_, 18, 0), LG_OKAY);
  EXPECT_EQ(lgGpioRead(handle_, 18), 0);
  EXPECT_EQ(chip().level(18), 0);
  // Any level but 0 drives the line high.
  EXPECT_EQ(lgGpioWrite(handle_, 18, 2), LG_OKAY);
  EXPECT_EQ(lgGpioRead(handle_, 18), 1);
  // What the world outside drives does not show on a line the chip drives.
  chip().drive(18, 0);
  EXPECT_EQ(lgGpioRead(handle_, 18), 1);
}

TEST_F(GpioChipTest, InputShowsWhatTheOutsideDrivesAndCannotBeWritten) {
  ASSERT_EQ(lgGpioClaimInput(handle_, 0, 5), LG_OKAY);
  EXPECT_EQ(chip().direction(5), Direction::Input);
  EXPECT_EQ(lgGpioRead(handle_, 5), 0);
  chip().drive(5, 1);
  EXPECT_EQ(lgGpioRead(handle_, 5), 1);
  // An input refuses the write with LG_BAD_WRITE, whereas an unclaimed line answers
  // LG_GPIO_NOT_ALLOCATED.
  EXPECT_EQ(lgGpioWrite(handle_, 5, 0), LG_BAD_WRITE);
  EXPECT_EQ(chip().level(5), 1);
}

TEST_F(GpioChipTest, UnclaimedLineCannotBeReadOrWritten) {
  EXPECT_EQ(lgGpioRead(handle_, 7), LG_GPIO_NOT_ALLOCATED);
  EXPECT_EQ(lgGpioWrite(handle_, 7, 1), LG_GPIO_NOT_ALLOCATED);
  EXPECT_EQ(chip().direction(7), Direction::Unclaimed);
  EXPECT_EQ(chip().level(7), 0);
}

// The same handle may claim a line again; the new claim takes the place of the old one.
TEST_F(GpioChipTest, ReclaimThroughTheSameHandleReplacesTheClaim) {
  // The outside drives the line high, so the 0 read after the first claim must come from the
  // output itself.
  chip().drive(9, 1);
  ASSERT_EQ(lgGpioClaimOutput(handle_, 0, 9, 0), LG_OKAY);
  EXPECT_EQ(lgGpioRead(handle_, 9), 0);
  ASSERT_EQ(lgGpioClaimOutput(handle_, 0, 9, 1), LG_OKAY);
  EXPECT_EQ(lgGpioRead(handle_, 9), 1);
  ASSERT_EQ(lgGpioClaimInput(handle_, 0, 9), LG_OKAY);
  EXPECT_EQ(chip().direction(9), Direction::Input);
  EXPECT_EQ(lgGpioWrite(handle_, 9, 0), LG_BAD_WRITE);
  chip().drive(9, 0);
  EXPECT_EQ(lgGpioRead(handle_, 9), 0);
  ASSERT_EQ(lgGpioClaimOutput(handle_, 0, 9, 1), LG_OKAY);
  EXPECT_EQ(chip().direction(9), Direction::Output);
  EXPECT_EQ(lgGpioRead(handle_, 9), 1);
}

TEST_F(GpioChipTest, LineHeldThroughOneHandleIsBusyForAnother) {
  const int other = lgGpiochipOpen(0);
  ASSERT_GE(other, 0);
  ASSERT_NE(other, handle_);
  ASSERT_EQ(lgGpioClaimOutput(handle_, 0, 18, 1), LG_OKAY);
  EXPECT_EQ(lgGpioClaimOutput(other, 0, 18, 0), LG_GPIO_BUSY);
  EXPECT_EQ(lgGpioClaimInput(other, 0, 18), LG_GPIO_BUSY);
  // Only a claim reports the line as busy. To a read or write through the other handle, the line
  // is simply not allocated.
  EXPECT_EQ(lgGpioRead(other, 18), LG_GPIO_NOT_ALLOCATED);
  EXPECT_EQ(lgGpioWrite(other, 18, 0), LG_GPIO_NOT_ALLOCATED);
  EXPECT_EQ(chip().level(18), 1);

  // Closing the holder frees the line; it no longer drives it.
  ASSERT_EQ(lgGpiochipClose(handle_), LG_OKAY);
  EXPECT_EQ(chip().direction(18), Direction::Unclaimed);
  EXPECT_EQ(chip().level(18), 0);
  EXPECT_EQ(lgGpioClaimInput(other, 0, 18), LG_OKAY);
}

TEST_F(GpioChipTest, EachChipHasItsOwnLines) {
  const int pi5_chip = lgGpiochipOpen(4);
  ASSERT_GE(pi5_chip, 0);
  ASSERT_EQ(lgGpioClaimOutput(handle_, 0, 18, 1), LG_OKAY);
  // The same line number with the opposite level, so lines shared between the chips would show up
  // as a busy claim or a wrong level.
  EXPECT_EQ(lgGpioClaimOutput(pi5_chip, 0, 18, 0), LG_OKAY);
  EXPECT_EQ(board_->gpiochip(0)->level(18), 1);
  EXPECT_EQ(board_->gpiochip(4)->level(18), 0);
}

TEST_F(GpioChipTest, RefusesHandlesThatAreNoOpenChip) {
  const int i2c = lgI2cOpen(1, 0x76, 0);
  ASSERT_GE(i2c, 0);
  // No handle at all, an open handle of the wrong kind, and a number that was never handed out.
  for (const int handle : {-1, i2c, 99}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(lgGpioClaimInput(handle, 0, 4), LG_BAD_HANDLE);
    EXPECT_EQ(lgGpioClaimOutput(handle, 0, 4, 0), LG_BAD_HANDLE);
    EXPECT_EQ(lgGpioRead(handle, 4), LG_BAD_HANDLE);
    EXPECT_EQ(lgGpioWrite(handle, 4, 1), LG_BAD_HANDLE);
  }
}

TEST_F(GpioChipTest, LogsEveryChangeOfLevelWithItsBoardTime) {
  ASSERT_EQ(lgGpioClaimOutput(handle_, 0, 18, 0), LG_OKAY);  // already low: no change
  lguSleep(0.001);
  lgGpioWrite(handle_, 18, 1);
  lgGpioWrite(handle_, 18, 1);  // no change
  lguSleep(0.0025);
  lgGpioWrite(handle_, 18, 0);
  ASSERT_EQ(lgGpioClaimInput(handle_, 0, 5), LG_OKAY);
  lguSleep(0.5);
  chip().drive(5, 1);
  ASSERT_EQ(lgGpioClaimOutput(handle_, 0, 5, 0), LG_OKAY);

  const std::vector<sim::LevelChange> expected = {
      {1000000, 18, 1}, {3500000, 18, 0}, {503500000, 5, 1}, {503500000, 5, 0}};
  EXPECT_EQ(chip().level_changes(), expected);
}

TEST_F(GpioChipTest, CallsAreTraced) {
  // Drops the entries made by SetUp, such as the opening of the chip, so that the list below holds
  // this test's calls alone.
  board_->trace().clear();
  lgGpioClaimOutput(handle_, 0, 18, 1);
  lgGpioWrite(handle_, 18, 0);
  lgGpioRead(handle_, 18);
  lgGpioClaimInput(handle_, 0, 60);
  const std::vector<std::string> expected = {
      "lgGpioClaimOutput handle=0 flags=0 gpio=18 level=1",
      "lgGpioWrite handle=0 gpio=18 level=0",
      "lgGpioRead handle=0 gpio=18",
      "lgGpioClaimInput handle=0 flags=0 gpio=60",
  };
  EXPECT_EQ(board_->trace().compact(), expected);
  EXPECT_EQ(board_->trace().entries().back().result, LG_BAD_GPIO_NUMBER);
}

}  // namespace
