// The two threads that lgpio starts inside lgGpiochipOpen (it watches the chip's line events on
// them). Here they touch neither the clock nor the trace, and exist so that the monitor's process
// has the shape it has on the Pi, signal masks included, and its cost: the library's event thread
// wakes 50 times a second for as long as the chip is open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace sim {

class LibraryThreads {
 public:
  // Started with the calling thread's signal mask, as pthread_create gives them.
  LibraryThreads();
  // Stops and joins them: the chip is closed, or the board goes at exit. In a child forked from
  // the process that started them they do not exist, and their state is left alone.
  ~LibraryThreads();
  LibraryThreads(const LibraryThreads&) = delete;
  LibraryThreads& operator=(const LibraryThreads&) = delete;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    int running = 0;
    std::thread threads[2];
    Shared* next_left = nullptr;  // in a forked child: the next copy left alone
  };
  // Waits to be stopped, waking every `period` meanwhile when it is given.
  static void wait_for_stop(Shared& shared, std::chrono::milliseconds period);

  static Shared* left_in_child_;

  pid_t owner_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace sim
