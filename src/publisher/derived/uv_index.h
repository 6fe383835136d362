// The UV index from the LTR390's UV count.
#pragma once

#include <cstdint>

namespace publisher {

// At the set-up's gain and resolution (units.h). The datasheet's window factor is 1: the board
// leaves the sensor uncovered.
double UvIndex(int32_t count);

}  // namespace publisher
