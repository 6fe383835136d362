/*
 * Draws each wait at random from a range that doubles from call to call until it reaches the
 * longest.
 */
#include "mqtt_backoff.h"

#include <algorithm>

namespace publisher {

Backoff::Backoff(BackoffLimits limits, std::uint32_t seed) : limits_(limits), random_(seed) {}

std::chrono::milliseconds Backoff::Next() {
  const std::int64_t shortest = limits_.shortest.count();
  const std::int64_t longest = std::max(shortest, static_cast<std::int64_t>(limits_.longest.count()));
  std::int64_t ceiling = shortest * 2;
  // With 1000 and 60000 the ranges are 1000 to 2000, 2000 to 4000 and so on, up to 30000 to 60000.
  for (int step = 0; step < attempt_ && ceiling < longest; ++step) ceiling *= 2;
  ceiling = std::min(ceiling, longest);
  const std::int64_t floor = std::max(shortest, ceiling / 2);
  if (ceiling < longest) ++attempt_;
  std::uniform_int_distribution<std::int64_t> wait(floor, ceiling);
  return std::chrono::milliseconds(wait(random_));
}

}  // namespace publisher
