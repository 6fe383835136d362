// The TSL2591's register map, as its datasheet names it: register addresses, fields and
// the values they hold. Shared by the model and its test; the driver keeps its own.
#pragma once

#include <cstdint>

namespace sim::tsl2591_registers {

// COMMAND byte: CMD in bit 7, TRANSACTION in bits 6:5, ADDR/SF in bits 4:0.
constexpr uint8_t COMMAND_CMD = 0x80;
constexpr uint8_t COMMAND_TRANSACTION = 0x60;
constexpr uint8_t TRANSACTION_NORMAL = 0x20;
constexpr uint8_t TRANSACTION_SPECIAL = 0x60;
constexpr uint8_t COMMAND_ADDR = 0x1F;

// Special functions
constexpr uint8_t SF_INTERRUPT_SET = 0x04;
constexpr uint8_t SF_CLEAR_ALS_INT = 0x06;
constexpr uint8_t SF_CLEAR_ALS_AND_NP_INT = 0x07;
constexpr uint8_t SF_CLEAR_NP_INT = 0x0A;

constexpr uint8_t ENABLE = 0x00;
constexpr uint8_t CONTROL = 0x01;
constexpr uint8_t AILTL = 0x04;
constexpr uint8_t AIHTL = 0x06;
constexpr uint8_t NPAILTL = 0x08;
constexpr uint8_t NPAIHTL = 0x0A;
constexpr uint8_t PERSIST = 0x0C;
constexpr uint8_t PID = 0x11;
constexpr uint8_t ID = 0x12;
constexpr uint8_t STATUS = 0x13;
constexpr uint8_t C0DATAL = 0x14;
constexpr uint8_t C1DATAL = 0x16;

constexpr uint8_t ENABLE_PON = 0x01;
constexpr uint8_t ENABLE_AEN = 0x02;
constexpr uint8_t ENABLE_AIEN = 0x10;
constexpr uint8_t ENABLE_NPIEN = 0x80;
constexpr uint8_t ENABLE_WRITABLE = 0xD3;
constexpr uint8_t CONTROL_SRESET = 0x80;
constexpr uint8_t CONTROL_AGAIN = 0x30;
constexpr uint8_t CONTROL_ATIME = 0x07;
constexpr uint8_t PERSIST_APERS = 0x0F;
constexpr uint8_t STATUS_AVALID = 0x01;
constexpr uint8_t STATUS_AINT = 0x10;
constexpr uint8_t STATUS_NPINTR = 0x20;

constexpr uint8_t ID_VALUE = 0x50;

}  // namespace sim::tsl2591_registers
