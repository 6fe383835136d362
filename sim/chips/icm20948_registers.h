// The ICM-20948's register map, as its datasheet names it: register addresses, fields and
// the values they hold. Shared by the model and its test; the driver keeps its own.
#pragma once

#include <cstdint>

namespace sim::icm20948_registers {

// Bank 0
constexpr uint8_t WHO_AM_I = 0x00;
constexpr uint8_t USER_CTRL = 0x03;
constexpr uint8_t LP_CONFIG = 0x05;
constexpr uint8_t PWR_MGMT_1 = 0x06;
constexpr uint8_t PWR_MGMT_2 = 0x07;
constexpr uint8_t ACCEL_XOUT_H = 0x2D;
constexpr uint8_t GYRO_XOUT_H = 0x33;
constexpr uint8_t GYRO_ZOUT_L = 0x38;
constexpr uint8_t I2C_MST_STATUS = 0x17;  // I2C_SLVn_NACK in bit n for slaves 0 to 3
constexpr uint8_t EXT_SLV_SENS_DATA_00 = 0x3B;
constexpr int EXT_SLV_SENS_DATA_BYTES = 24;
// Bank 2
constexpr uint8_t GYRO_SMPLRT_DIV = 0x00;
constexpr uint8_t GYRO_CONFIG_1 = 0x01;
constexpr uint8_t ACCEL_SMPLRT_DIV_1 = 0x10;
constexpr uint8_t ACCEL_SMPLRT_DIV_2 = 0x11;
constexpr uint8_t ACCEL_CONFIG = 0x14;
// Bank 3
constexpr uint8_t I2C_MST_ODR_CONFIG = 0x00;
constexpr uint8_t I2C_SLV0_ADDR = 0x03;  // slave n: ADDR, REG, CTRL, DO at 0x03 + 4n
// Every bank
constexpr uint8_t REG_BANK_SEL = 0x7F;

constexpr uint8_t WHO_AM_I_VALUE = 0xEA;
constexpr uint8_t I2C_MST_EN = 0x20;
constexpr uint8_t DEVICE_RESET = 0x80;
constexpr uint8_t SLEEP = 0x40;
constexpr uint8_t I2C_SLV_RNW = 0x80;
constexpr uint8_t I2C_SLV_EN = 0x80;
constexpr uint8_t FCHOICE = 0x01;
constexpr uint8_t I2C_MST_CYCLE = 0x40;  // LP_CONFIG
constexpr uint8_t DISABLE_GYRO = 0x07;   // PWR_MGMT_2, all three axes
constexpr uint8_t DISABLE_ACCEL = 0x38;

}  // namespace sim::icm20948_registers
