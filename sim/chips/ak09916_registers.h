// The AK09916's register map, as its datasheet names it: register addresses, fields and
// the values they hold. Shared by the model and its test; the driver keeps its own.
#pragma once

#include <cstdint>

namespace sim::ak09916_registers {

constexpr uint8_t WIA1 = 0x00;
constexpr uint8_t WIA2 = 0x01;
constexpr uint8_t ST1 = 0x10;
constexpr uint8_t HXL = 0x11;
constexpr uint8_t HZH = 0x16;
constexpr uint8_t ST2 = 0x18;
constexpr uint8_t CNTL2 = 0x31;
constexpr uint8_t CNTL3 = 0x32;

constexpr uint8_t WIA1_VALUE = 0x48;  // company
constexpr uint8_t WIA2_VALUE = 0x09;  // device
constexpr uint8_t ST1_DRDY = 0x01;
constexpr uint8_t ST1_DOR = 0x02;
constexpr uint8_t CNTL3_SRST = 0x01;

constexpr uint8_t MODE_POWER_DOWN = 0x00;
constexpr uint8_t MODE_SINGLE = 0x01;

}  // namespace sim::ak09916_registers
