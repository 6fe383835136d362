// A simulated board on the virtual clock with every lgpio call recorded, installed for the test.
#pragma once

#include "Monitor_Reset.h"
#include "board.h"

namespace test {

inline sim::Settings virtual_settings() {
  sim::Settings settings;
  settings.clock = sim::Clock::Kind::Virtual;
  settings.scene = "still";
  return settings;
}

inline sim::Board& install_virtual_board(
    const sim::Settings& settings = virtual_settings(),
    sim::Population population = sim::Population::Standard, const sim::PartList& parts = {}) {
  Monitor_Reset_State();
  auto& board = sim::install_board(settings, population, parts);
  board.trace().record(true);
  return board;
}

}  // namespace test
