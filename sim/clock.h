// Board time: real (sleeps as lgpio does) or virtual (a sleep advances time at once).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sim {

class Clock {
 public:
  enum class Kind { Real, Virtual };

  explicit Clock(Kind kind);

  Kind kind() const { return kind_; }
  // Seconds since the board was powered up.
  double now() const;
  int64_t now_ns() const;
  // On the virtual clock a sleep moves board time on for everyone, so sleeps on two threads at
  // once add up: tests run a second sleeping thread (the backlight PWM) on a board of its own.
  void sleep(double seconds);
  // Virtual clock only: moves time forward to `ns` (never backwards).
  void advance_to_ns(int64_t ns);
  // The time a bus transfer keeps the caller waiting: on the virtual clock board time moves on;
  // on the real clock the caller sleeps, a millisecond or more at a time, so that a run of
  // transfers adds up to its bits' time rather than to one timer's slack per transfer.
  void spend_ns(int64_t ns);

 private:
  Kind kind_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<int64_t> virtual_ns_{0};
  std::atomic<int64_t> bus_owed_ns_{0};  // real clock: bus time not yet slept (less if overslept)
};

int64_t seconds_to_ns(double seconds);

}  // namespace sim
