// The sensor board as it sits on the Pi's header: which chip answers at which address of bus 1.
#include "board.h"
#include "chips/bme280.h"
#include "chips/ltr390.h"
#include "chips/sgp40.h"
#include "chips/tsl2591.h"

namespace sim {

void populate_standard_board(Board& board) {
  board.bus().attach(0x76, std::make_unique<Bme280>(board));
  board.bus().attach(0x29, std::make_unique<Tsl2591>(board));
  board.bus().attach(0x53, std::make_unique<Ltr390>(board));
  board.bus().attach(0x59, std::make_unique<Sgp40>(board, 0x59));
}

}  // namespace sim
