#include "library_threads.h"

#include <pthread.h>

namespace sim {

LibraryThreads::LibraryThreads() {
  const char* names[] = {"lgpio-alerts", "lgpio-events"};
  for (int i = 0; i < 2; ++i) {
    threads_[i] = std::thread([this] { wait_for_stop(); });
    pthread_setname_np(threads_[i].native_handle(), names[i]);
  }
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
  wake_.wait(lock, [this] { return stop_; });
}

}  // namespace sim
