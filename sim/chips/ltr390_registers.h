// The LTR390's register map, as its datasheet names it: register addresses, fields and
// the values they hold. Shared by the model and its test; the driver keeps its own.
#pragma once

#include <cstdint>

namespace sim::ltr390_registers {

constexpr uint8_t MAIN_CTRL = 0x00;
constexpr uint8_t ALS_UVS_MEAS_RATE = 0x04;
constexpr uint8_t ALS_UVS_GAIN = 0x05;
constexpr uint8_t PART_ID = 0x06;
constexpr uint8_t MAIN_STATUS = 0x07;
constexpr uint8_t ALS_DATA_0 = 0x0D;
constexpr uint8_t UVS_DATA_0 = 0x10;
constexpr uint8_t INT_CFG = 0x19;
constexpr uint8_t INT_PST = 0x1A;
constexpr uint8_t ALS_UVS_THRES_UP_0 = 0x21;
constexpr uint8_t ALS_UVS_THRES_LOW_2 = 0x26;

constexpr uint8_t MAIN_CTRL_SW_RESET = 0x10;
constexpr uint8_t MAIN_CTRL_UVS_MODE = 0x08;
constexpr uint8_t MAIN_CTRL_ENABLE = 0x02;
constexpr uint8_t MAIN_STATUS_POWER_ON = 0x20;
constexpr uint8_t MAIN_STATUS_DATA = 0x08;

constexpr uint8_t PART_ID_VALUE = 0xB2;
constexpr uint8_t MEAS_RATE_DEFAULT = 0x22;  // 18 bit, 100 ms
constexpr uint8_t GAIN_DEFAULT = 0x01;       // gain range 3
constexpr uint8_t INT_CFG_DEFAULT = 0x10;

}  // namespace sim::ltr390_registers
