// The board layer's I2C access: one current device, thin wrappers, results passed on unchanged,
// and selections that never pile up handles.
#include <gtest/gtest.h>

#include <lgpio.h>

#include "DEV_Config.h"
#include "fixture_files.h"
#include "pinned_chip.h"
#include "regfile.h"
#include "virtual_board.h"

namespace {

// Two register files, for selections between them, and a descriptor table with room for a few
// handles. A single chip's transfers are pinned with test::PinnedChip.
class I2cAccess : public testing::Test {
 protected:
  void SetUp() override {
    auto settings = test::virtual_settings();
    settings.descriptor_limit = 3 + 4;  // the standard descriptors and a few handles
    board = &test::install_virtual_board(settings, sim::Population::Empty);
    board->bus().attach(0x29, std::make_unique<sim::Regfile>());
    board->bus().attach(0x76, std::make_unique<sim::Regfile>());
  }
  sim::Regfile& chip(int address) { return board->bus().device_as<sim::Regfile>(address); }
  sim::Board* board = nullptr;
};

TEST_F(I2cAccess, OperationsGoToTheLastSelection) {
  chip(0x29).set(0x12, {0xAA});
  chip(0x76).set(0x12, {0x55});
  DEV_I2C_Set_SlaveAddress(0x29);
  DEV_I2C_Set_SlaveAddress(0x76);
  EXPECT_EQ(I2C_Read_Byte(0x12), 0x55);
  DEV_I2C_Set_SlaveAddress(0x29);
  DEV_I2C_Set_SlaveAddress(0x29);
  EXPECT_EQ(I2C_Read_Byte(0x12), 0xAA);
  I2C_Write_Byte(0x20, 0x01);
  EXPECT_EQ(chip(0x29).value(0x20), 0x01);
  EXPECT_EQ(chip(0x76).value(0x20), 0x00);
}

TEST_F(I2cAccess, SelectionsKeepOneHandlePerAddressForEver) {
  for (int cycle = 0; cycle < 10000; ++cycle) {
    DEV_I2C_Set_SlaveAddress(0x76);
    DEV_I2C_Set_SlaveAddress(0x29);
  }
  EXPECT_EQ(board->open_descriptors(), 3 + 2);
  EXPECT_GE(I2C_Handle, 0);
  EXPECT_EQ(board->i2c_address(I2C_Handle), 0x29);
}

TEST_F(I2cAccess, FailedOpenStaysInTheHandleAndIsRetriedAtTheNextSelection) {
  // Fill the descriptor table so that the next open fails.
  const int a = lgI2cOpen(1, 0x10, 0), b = lgI2cOpen(1, 0x11, 0);
  const int c = lgI2cOpen(1, 0x12, 0), d = lgI2cOpen(1, 0x13, 0);
  ASSERT_GE(d, 0);
  DEV_I2C_Set_SlaveAddress(0x76);
  EXPECT_EQ(I2C_Handle, LG_I2C_OPEN_FAILED);
  EXPECT_LT(I2C_Read_Byte(0x00), 0);
  lgI2cClose(a);
  DEV_I2C_Set_SlaveAddress(0x76);
  EXPECT_GE(I2C_Handle, 0);
  EXPECT_EQ(I2C_Read_Byte(0x00), 0);
  for (int handle : {b, c, d}) lgI2cClose(handle);
}

TEST(I2cTransfers, WordsTravelLowByteFirst) {
  test::PinnedChip chip(0x76);
  chip.set(0x88, {0x70, 0x6B});
  EXPECT_EQ(I2C_Read_Word(0x88), 0x6B70);
  I2C_Write_Word(0x40, 0xBEEF);
  EXPECT_EQ(chip.value(0x40), 0xEF);
  EXPECT_EQ(chip.value(0x41), 0xBE);
}

TEST(I2cTransfers, PlainWritePutsExactlyItsBytesOnTheBus) {
  test::PinnedChip chip(0x76);
  const uint8_t frame[8] = {0x26, 0x0F, 0x80, 0x00, 0xA2, 0x66, 0x66, 0x93};
  I2C_Write_NByte(frame, sizeof frame);
  EXPECT_EQ(chip.transfers(), std::vector<std::string>{"0x76 w 26 0f 80 00 a2 66 66 93"});
}

TEST(I2cTransfers, BlockReadWritesTheRegisterThenReadsTheCount) {
  test::PinnedChip chip(0x76);
  chip.set(0x00, {0x01, 0x02, 0x03});
  uint8_t buffer[3] = {};
  I2C_Read_NByte(0x00, buffer, 3);
  EXPECT_EQ(chip.transfers(), std::vector<std::string>{"0x76 w 00 r 01 02 03"});
  EXPECT_EQ(buffer[2], 0x03);
}

TEST_F(I2cAccess, AbsentAddressReadsNegativeAndWritesVanish) {
  DEV_I2C_Set_SlaveAddress(0x53);
  ASSERT_GE(I2C_Handle, 0);  // opening an address needs no device behind it, as on Linux
  EXPECT_EQ(I2C_Read_Byte(0x06), LG_I2C_READ_FAILED);
  EXPECT_EQ(I2C_Read_Word(0x06), LG_I2C_READ_FAILED);
  I2C_Write_Byte(0x00, 0x02);
  EXPECT_EQ(board->trace().transfers().back(), "0x53 w 00 02 nak");
}

TEST_F(I2cAccess, InitPrintsItsLineEachTimeAndSelectionPrintsNothing) {
  const auto out = test::captured_stdout([] {
    DEV_I2C_Init(0x68);
    DEV_I2C_Init(0x68);
    DEV_I2C_Set_SlaveAddress(0x76);
  });
  EXPECT_EQ(out, "DEV I2C Device\r\nDEV I2C Device\r\n");
}

}  // namespace
