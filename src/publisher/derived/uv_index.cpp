/*
 * Turns a raw UV count into an index by one division.
 */
#include "derived/uv_index.h"

#include "units.h"

namespace publisher {

double UvIndex(int32_t count) { return count / kUvCountsPerIndex; }

}  // namespace publisher
