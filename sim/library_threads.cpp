#include "library_threads.h"

#include <pthread.h>

namespace sim {

LibraryThreads::LibraryThreads() {
  const char* names[] = {"lgpio-alerts", "lgpio-events"};
  for (int i = 0; i < 2; ++i) {
    threads_[i] = std::thread([this] { wait_for_stop(); });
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

void LibraryThreads::wait_for_stop() {
  std::unique_lock lock(mutex_);
  ++running_;
  wake_.notify_all();
  wake_.wait(lock, [this] { return stop_; });
}

}  // namespace sim
