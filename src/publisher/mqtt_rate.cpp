#include "mqtt_rate.h"

#include <cmath>

namespace publisher {

StateRate::StateRate(double interval_seconds)
    : interval_ns_(static_cast<std::int64_t>(std::llround(interval_seconds * 1e9))) {}

bool StateRate::Due(std::int64_t board_time_ns) {
  if (interval_ns_ <= 0) return true;
  const std::int64_t last_due_ns = next_due_ns_ - interval_ns_;
  // lguTimestamp is the wall clock: a time before the last state means it was set back.
  if (started_ && board_time_ns < next_due_ns_ && board_time_ns >= last_due_ns) return false;
  const bool on_grid =
      started_ && board_time_ns >= next_due_ns_ && board_time_ns - next_due_ns_ < interval_ns_;
  next_due_ns_ = (on_grid ? next_due_ns_ : board_time_ns) + interval_ns_;
  started_ = true;
  return true;
}

}  // namespace publisher
