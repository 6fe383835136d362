// A fresh monitor on a board with one register-file chip whose 256 registers hold the fuzz input's
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Monitor_Reset.h"
#include "board.h"
#include "regfile.h"

inline void install_fuzzed_chip(int address, const uint8_t* data, size_t size) {
  Monitor_Reset_State();
  sim::Settings settings;
  settings.clock = sim::Clock::Kind::Virtual;
  auto& board = sim::install_board(settings, sim::Population::Empty);
  auto chip = std::make_unique<sim::Regfile>();
  for (size_t i = 0; i < size && i < 256; ++i) chip->set(static_cast<uint8_t>(i), {data[i]});
  board.bus().attach(address, std::move(chip));
}
