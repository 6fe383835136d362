// The BME280's register map, as its datasheet names it: register addresses, fields and
// the values they hold. Shared by the model and its test; the driver keeps its own.
#pragma once

#include <cstdint>

namespace sim::bme280_registers {

constexpr uint8_t CALIB00 = 0x88;  // dig_T1 .. dig_P9, little-endian words, then 0xA0, dig_H1
constexpr uint8_t CALIB25 = 0xA1;
constexpr uint8_t CALIB26 = 0xE1;  // dig_H2 .. dig_H6
constexpr uint8_t ID = 0xD0;
constexpr uint8_t RESET = 0xE0;
constexpr uint8_t CTRL_HUM = 0xF2;
constexpr uint8_t STATUS = 0xF3;
constexpr uint8_t CTRL_MEAS = 0xF4;
constexpr uint8_t CONFIG = 0xF5;
constexpr uint8_t PRESS_MSB = 0xF7;

constexpr uint8_t CHIP_ID = 0x60;
constexpr uint8_t RESET_WORD = 0xB6;
constexpr uint8_t STATUS_MEASURING = 0x08;
constexpr uint8_t MODE_SLEEP = 0x00;
constexpr uint8_t MODE_NORMAL = 0x03;

}  // namespace sim::bme280_registers
