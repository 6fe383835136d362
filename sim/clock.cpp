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
  const int64_t owed = overslept_ns_.load();
  const int64_t paid = owed < ns ? owed : ns;
  overslept_ns_ -= paid;
  const int64_t wait_ns = ns - paid;
  if (wait_ns == 0) return;
  const int64_t wake_ns = now_ns() + wait_ns;
  sleep(static_cast<double>(wait_ns) / 1e9);
  const int64_t late_ns = now_ns() - wake_ns;
  if (late_ns > 0) overslept_ns_ += late_ns;
}

void Clock::advance_to_ns(int64_t ns) {
  int64_t current = virtual_ns_.load();
  while (current < ns && !virtual_ns_.compare_exchange_weak(current, ns)) {
  }
}

}  // namespace sim
