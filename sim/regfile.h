// A plain register file for tests: 256 bytes behind a register pointer, as most sensor chips
// have, with no behaviour of its own.
#pragma once

#include <array>
#include <initializer_list>

#include "chips/register_chip.h"

namespace sim {

class Regfile : public RegisterChip {
 public:
  // Pins bytes from `first` on to the given values.
  void set(uint8_t first, std::initializer_list<uint8_t> values);
  uint8_t value(uint8_t reg) const { return bytes_[reg]; }

 protected:
  uint8_t read_register(uint8_t reg) override { return bytes_[reg]; }
  void write_register(uint8_t reg, uint8_t value) override { bytes_[reg] = value; }

 private:
  std::array<uint8_t, 256> bytes_{};
};

}  // namespace sim
