// A fresh monitor on a virtual board whose only chip is a register file at one address, selected:
// the driver tests pin its registers with the datasheet's values instead of a model.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "DEV_Config.h"
#include "chips/bme280_calibration.h"
#include "regfile.h"
#include "virtual_board.h"

namespace test {

class PinnedChip {
 public:
  explicit PinnedChip(int address)
      : board_(install_virtual_board(virtual_settings(), sim::Population::Empty)) {
    auto chip = std::make_unique<sim::Regfile>();
    registers_ = chip.get();
    board_.bus().attach(address, std::move(chip));
    DEV_I2C_Set_SlaveAddress(static_cast<uint8_t>(address));
    board_.trace().clear();
  }
  // Registers from `first` on hold `bytes`.
  void set(uint8_t first, std::initializer_list<uint8_t> bytes) { registers_->set(first, bytes); }
  uint8_t value(uint8_t reg) const { return registers_->value(reg); }
  sim::Board& board() { return board_; }
  std::vector<std::string> transfers() const { return board_.trace().transfers(); }

 private:
  sim::Board& board_;
  sim::Regfile* registers_;
};

// A BME280's trimming as its datasheet lays it out: dig_T1..dig_P9 little-endian from 0x88,
// dig_H1 at 0xA1, and dig_H2..dig_H6 from 0xE1 with dig_H4 and dig_H5 sharing 0xE5's nibbles.
inline void pin_bme280_calibration(PinnedChip& chip, const sim::Bme280Calibration& c = {}) {
  const auto low = [](int v) { return static_cast<uint8_t>(v); };
  const auto high = [](int v) { return static_cast<uint8_t>(v >> 8); };
  chip.set(0x88, {low(c.T1), high(c.T1), low(c.T2), high(c.T2), low(c.T3), high(c.T3),
                  low(c.P1), high(c.P1), low(c.P2), high(c.P2), low(c.P3), high(c.P3),
                  low(c.P4), high(c.P4), low(c.P5), high(c.P5), low(c.P6), high(c.P6),
                  low(c.P7), high(c.P7), low(c.P8), high(c.P8), low(c.P9), high(c.P9)});
  chip.set(0xA1, {c.H1});
  chip.set(0xE1, {low(c.H2), high(c.H2), c.H3, static_cast<uint8_t>(c.H4 >> 4),
                  static_cast<uint8_t>((c.H4 & 0x0F) | (c.H5 & 0x0F) << 4),
                  static_cast<uint8_t>(c.H5 >> 4), static_cast<uint8_t>(c.H6)});
}

}  // namespace test
