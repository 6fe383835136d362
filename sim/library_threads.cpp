#include "library_threads.h"

#include <pthread.h>

namespace sim {

namespace {

// The event thread's poll of the chip's lines: every 20 ms.
constexpr std::chrono::milliseconds kEventPollPeriod{20};
// The alert thread sleeps until there is something to report, which nothing here ever asks for.
constexpr std::chrono::milliseconds kNoPeriod{0};

}  // namespace

LibraryThreads::LibraryThreads() {
  const char* names[] = {"lgpio-alerts", "lgpio-events"};
  const std::chrono::milliseconds periods[] = {kNoPeriod, kEventPollPeriod};
  for (int i = 0; i < 2; ++i) {
    threads_[i] = std::thread([this, period = periods[i]] { wait_for_stop(period); });
    pthread_setname_np(threads_[i].native_handle(), names[i]);
  }
  // Running before the open returns, so that the process has its full shape (and its memory)
  // from then on.
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return running_ == 2; });
}

LibraryThreads::~LibraryThreads() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void LibraryThreads::wait_for_stop(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  ++running_;
  wake_.notify_all();
  if (period == kNoPeriod) {
    wake_.wait(lock, [this] { return stop_; });
    return;
  }
  while (!wake_.wait_for(lock, period, [this] { return stop_; })) {
  }
}

}  // namespace sim
