// The board layer's GPIO lines on the simulated GPIO chip.
#include <gtest/gtest.h>
#include <lgpio.h>

#include "DEV_Config.h"
#include "board.h"
#include "virtual_board.h"

namespace {

using Direction = sim::GpioChip::Direction;

class DevGpioTest : public testing::Test {
 protected:
  void SetUp() override {
    board_ = &test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
    // An I2C handle first, so that the chip's handle is not 0 and a call on the wrong handle fails.
    ASSERT_EQ(lgI2cOpen(1, 0x68, 0), 0);
    GPIO_Handle = lgGpiochipOpen(0);
    ASSERT_EQ(GPIO_Handle, 1);
  }
  sim::GpioChip& chip() { return *board_->gpiochip(0); }

  sim::Board* board_ = nullptr;
};

TEST_F(DevGpioTest, ModeZeroAnd512ClaimAnInputEveryOtherModeAnOutputDrivenLow) {
  constexpr int kPin = 5;
  struct Case {
    uint16_t mode;
    Direction direction;
  };
  const Case cases[] = {
      {0, Direction::Input},       {512, Direction::Input},     {1, Direction::Output},
      {2, Direction::Output},      {511, Direction::Output},    {513, Direction::Output},
      {1024, Direction::Output},   {0xFFFF, Direction::Output},
  };
  chip().drive(kPin, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Start from an output driven high, so that both an input and an output at 0 show.
    ASSERT_EQ(lgGpioClaimOutput(GPIO_Handle, 0, kPin, 1), LG_OKAY);
    board_->trace().clear();

    DEV_GPIO_Mode(kPin, c.mode);

    EXPECT_EQ(chip().direction(kPin), c.direction);
    if (c.direction == Direction::Input) {
      EXPECT_EQ(board_->trace().compact(),
                std::vector<std::string>{"lgGpioClaimInput handle=1 flags=0 gpio=5"});
      EXPECT_EQ(chip().level(kPin), 1);  // what the outside drives
    } else {
      EXPECT_EQ(board_->trace().compact(),
                std::vector<std::string>{"lgGpioClaimOutput handle=1 flags=0 gpio=5 level=0"});
      EXPECT_EQ(chip().level(kPin), 0);
    }
  }
}

TEST_F(DevGpioTest, WriteDrivesTheLineAndReadReturnsItsLevel) {
  DEV_GPIO_Mode(18, 1);
  DEV_Digital_Write(18, 1);
  EXPECT_EQ(chip().level(18), 1);
  EXPECT_EQ(DEV_Digital_Read(18), 1);
  DEV_Digital_Write(18, 0);
  EXPECT_EQ(chip().level(18), 0);
  EXPECT_EQ(DEV_Digital_Read(18), 0);

  DEV_GPIO_Mode(23, 0);
  chip().drive(23, 1);
  EXPECT_EQ(DEV_Digital_Read(23), 1);
  chip().drive(23, 0);
  EXPECT_EQ(DEV_Digital_Read(23), 0);
}

// A failed read comes back as the low byte of lgpio's negative code.
TEST_F(DevGpioTest, ReadOfAnErrorIsItsLowByte) {
  struct Case {
    const char* what;
    int32_t handle;
    uint16_t pin;
    uint8_t read;
  };
  const Case cases[] = {
      {"line not claimed (LG_GPIO_NOT_ALLOCATED, -80)", 1, 7, 176},
      {"no such line (LG_BAD_GPIO_NUMBER, -73)", 1, 54, 183},
      {"chip not open (LG_BAD_HANDLE, -5)", LG_CANNOT_OPEN_CHIP, 7, 251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GPIO_Handle = c.handle;
    EXPECT_EQ(DEV_Digital_Read(c.pin), c.read);
  }
}

TEST_F(DevGpioTest, WriteToALineNotClaimedChangesNothing) {
  DEV_Digital_Write(7, 1);
  EXPECT_EQ(chip().direction(7), Direction::Unclaimed);
  EXPECT_EQ(chip().level(7), 0);
  EXPECT_TRUE(chip().level_changes().empty());
}

}  // namespace
