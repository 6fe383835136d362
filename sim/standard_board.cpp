// The sensor board as it sits on the Pi's header: which chip answers at which address of bus 1.
#include "board.h"
#include "chips/ak09916.h"
#include "chips/bme280.h"
#include "chips/icm20948.h"
#include "chips/ltr390.h"
#include "chips/sgp40.h"
#include "chips/tsl2591.h"

namespace sim {

void populate_standard_board(Board& board) {
  board.bus().attach(0x76, std::make_unique<Bme280>(board));
  board.bus().attach(0x29, std::make_unique<Tsl2591>(board));
  board.bus().attach(0x53, std::make_unique<Ltr390>(board));
  board.bus().attach(0x59, std::make_unique<Sgp40>(board, 0x59));
  auto icm20948 = std::make_unique<Icm20948>(board);
  // The magnetometer answers on the motion sensor's auxiliary bus, and its faults are injected there.
  constexpr int kMagnetometer = 0x0C;
  icm20948->auxiliary_bus().attach(kMagnetometer, std::make_unique<Ak09916>(board, kMagnetometer));
  for (const auto& fault : board.settings().device_faults)
    if (fault.address == kMagnetometer) icm20948->auxiliary_bus().add_fault(fault);
  board.bus().attach(0x68, std::move(icm20948));
}

}  // namespace sim
