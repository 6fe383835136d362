// The SPI and UART entry points, which have no device behind them.
#include <gtest/gtest.h>

#include "DEV_Config.h"
#include "board.h"
#include "fixture_files.h"
#include "virtual_board.h"

namespace {

TEST(DevSpiUart, UartInitStoresItsDevice) {
  // Holds only while nothing earlier in the process has handed DEV_UART_Init a device, since
  // UART_Device is a global and this test has no fixture to reset it.
  EXPECT_EQ(UART_Device, nullptr);
  int device = 0;
  DEV_UART_Init(&device);
  EXPECT_EQ(UART_Device, &device);
  DEV_UART_Init(nullptr);
  EXPECT_EQ(UART_Device, nullptr);
}

TEST(DevSpiUart, OtherEntryPointsTouchNothing) {
  sim::Board& board = test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  int device = 0;
  DEV_UART_Init(&device);
  GPIO_Handle = 3;
  I2C_Handle = 4;
  uint8_t data[4] = {1, 2, 3, 4};

  // Starts away from 0, so the 0 expected below can only have come from UART_Read_Byte.
  uint8_t received = 0xAA;
  const std::string printed = test::captured_stdout([&] {
    DEV_SPI_Init();
    DEV_SPI_WriteByte(0x5A);
    DEV_SPI_Write_nByte(data, sizeof data);
    UART_Write_Byte(0x5A);
    UART_Set_Baudrate(115200);
    UART_Write_nByte(data, sizeof data);
    received = UART_Read_Byte();
  });

  EXPECT_EQ(received, 0);
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(board.trace().entries().empty());
  // The virtual clock still at 0 shows that none of the calls slept or waited in board time.
  EXPECT_EQ(board.clock().now_ns(), 0);
  EXPECT_EQ(UART_Device, &device);
  EXPECT_EQ(GPIO_Handle, 3);
  EXPECT_EQ(I2C_Handle, 4);
  EXPECT_EQ(pwm_dule.load(), 100);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[3], 4);
}

}  // namespace
