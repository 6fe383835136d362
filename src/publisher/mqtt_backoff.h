// The wait before each reconnect: doubling from `shortest` to `longest`, each wait drawn at random
// from the upper half of its step so that a fleet that lost its broker at the same moment does not
// come back in step.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace publisher {

struct BackoffLimits {
  std::chrono::milliseconds shortest{1000};
  std::chrono::milliseconds longest{60000};
};

class Backoff {
 public:
  Backoff(BackoffLimits limits, std::uint32_t seed);

  // The wait before the next attempt: the n-th (from 0) is drawn from
  // [max(shortest, ceiling / 2), ceiling], ceiling = min(longest, shortest * 2^(n+1)).
  std::chrono::milliseconds Next();
  // After a connection that the broker accepted: the next wait is the shortest again.
  void Reset() { attempt_ = 0; }

 private:
  BackoffLimits limits_;
  int attempt_ = 0;
  std::mt19937 random_;
};

}  // namespace publisher
