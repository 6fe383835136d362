// The two threads that lgpio starts inside lgGpiochipOpen (it watches the chip's line events on
// them). Here they touch neither the clock nor the trace, and exist so that the monitor's process
// has the shape it has on the Pi, signal masks included, and its cost: the library's event thread
// wakes 50 times a second for as long as the chip is open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sim {

class LibraryThreads {
 public:
  // Started with the calling thread's signal mask, as pthread_create gives them.
  LibraryThreads();
  // Stops and joins them: the chip is closed, or the board goes at exit.
  ~LibraryThreads();
  LibraryThreads(const LibraryThreads&) = delete;
  LibraryThreads& operator=(const LibraryThreads&) = delete;

 private:
  // Waits to be stopped, waking every `period` meanwhile when it is given.
  void wait_for_stop(std::chrono::milliseconds period);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  int running_ = 0;
  std::thread threads_[2];
};

}  // namespace sim
