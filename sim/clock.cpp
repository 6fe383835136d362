#include "clock.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace sim {

int64_t seconds_to_ns(double seconds) {
  if (!(seconds > 0.0)) return 0;
  return static_cast<int64_t>(std::llround(seconds * 1e9));
}

Clock::Clock(Kind kind) : kind_(kind), start_(std::chrono::steady_clock::now()) {}

int64_t Clock::now_ns() const {
  if (kind_ == Kind::Virtual) return virtual_ns_.load();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start_)
      .count();
}

double Clock::now() const { return static_cast<double>(now_ns()) / 1e9; }

void Clock::sleep(double seconds) {
  const int64_t ns = seconds_to_ns(seconds);
  if (kind_ == Kind::Virtual) {
    virtual_ns_ += ns;
    return;
  }
  timespec remaining{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // Like the library, a signal does not cut the sleep short.
  while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
  }
}

void Clock::spend_ns(int64_t ns) {
  if (kind_ == Kind::Virtual) {
    advance_to_ns(now_ns() + ns);
    return;
  }
  // A wait shorter than a millisecond is left owing and waited with the transfers that follow:
  // one wake-up per millisecond of bus time rather than one per transfer, and each sleep's late
  // wake-up counts against what is owed.
  constexpr int64_t kShortestWaitNs = 1000000;
  const int64_t owed_ns = bus_owed_ns_ += ns;
  if (owed_ns < kShortestWaitNs) return;
  const int64_t before_ns = now_ns();
  sleep(static_cast<double>(owed_ns) / 1e9);
  bus_owed_ns_ -= now_ns() - before_ns;
}

void Clock::advance_to_ns(int64_t ns) {
  int64_t current = virtual_ns_.load();
  while (current < ns && !virtual_ns_.compare_exchange_weak(current, ns)) {
  }
}

}  // namespace sim
