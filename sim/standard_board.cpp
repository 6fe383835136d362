// The sensor board as it sits on the Pi's header: which chip answers at which address of bus 1.
#include "board.h"
#include "chips/bme280.h"
#include "chips/sgp40.h"

namespace sim {

void populate_standard_board(Board& board) {
  board.bus().attach(0x76, std::make_unique<Bme280>(board));
  board.bus().attach(0x59, std::make_unique<Sgp40>(board, 0x59));
}

}  // namespace sim
