// The sensor board as it sits on the Pi's header: which chip answers at which address of bus 1.
#include "board.h"
#include "chips/ak09916.h"
#include "chips/bme280.h"
#include "chips/icm20948.h"

namespace sim {

void populate_standard_board(Board& board) {
  board.bus().attach(0x76, std::make_unique<Bme280>(board));
  auto icm20948 = std::make_unique<Icm20948>(board);
  icm20948->auxiliary_bus().attach(0x0C, std::make_unique<Ak09916>(board));
  board.bus().attach(0x68, std::move(icm20948));
}

}  // namespace sim
