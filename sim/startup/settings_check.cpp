// Linked into envmon-sim alone: the board is made from the ENVMON_SIM_* settings before main, so a
// bad setting is reported (status 2) before the monitor prints anything. Tests and fuzz targets
// install boards of their own and never read the environment.
#include "board.h"

namespace {

[[maybe_unused]] const bool settings_checked = (sim::board(), true);

}  // namespace
