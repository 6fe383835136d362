// ENVMON_SIM_STOP_AFTER: SIGINT to the process once board time reaches the stop time. On the
// virtual clock board time moves only with the monitor's lgpio calls, so a monitor that waits for
// a signal (its halt) would never get there: once it has gone idle, board time jumps to the stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>
#include <thread>

#include "clock.h"

namespace sim {

class StopWatcher {
 public:
  // Watches on behalf of the calling thread, the monitor's. `activity` counts its lgpio calls.
  StopWatcher(Clock& clock, const std::atomic<uint32_t>& activity, int64_t stop_ns);
  ~StopWatcher();
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

  // After each lgpio call: on the virtual clock the signal comes once board time has reached the
  // stop time.
  void check();
  // A sleep of the monitor's: on the virtual clock, board time that passes the stop time inside it
  // raises the signal at that moment, and the sleep runs to its end as a real one would.
  void sleep(double seconds);

 private:
  void fire();
  void watch();
  void watch_real_clock(std::unique_lock<std::mutex>& lock);
  void watch_virtual_clock(std::unique_lock<std::mutex>& lock);

  Clock& clock_;
  const std::atomic<uint32_t>& activity_;
  const int64_t stop_ns_;
  const pid_t monitor_tid_;
  const pthread_t monitor_thread_;
  std::atomic<bool> fired_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace sim
