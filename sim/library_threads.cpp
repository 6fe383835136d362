#include "library_threads.h"

#include <pthread.h>
#include <unistd.h>

namespace sim {

namespace {

// The event thread's poll of the chip's lines: every 20 ms.
constexpr std::chrono::milliseconds kEventPollPeriod{20};
// The alert thread sleeps until there is something to report, which nothing here ever asks for.
constexpr std::chrono::milliseconds kNoPeriod{0};

}  // namespace

// The copies a forked child leaves alone, kept reachable so that a leak checker does not take them
// for lost.
LibraryThreads::Shared* LibraryThreads::left_in_child_ = nullptr;

LibraryThreads::LibraryThreads() : owner_(getpid()), shared_(std::make_unique<Shared>()) {
  const char* names[] = {"lgpio-alerts", "lgpio-events"};
  const std::chrono::milliseconds periods[] = {kNoPeriod, kEventPollPeriod};
  Shared& shared = *shared_;
  for (int i = 0; i < 2; ++i) {
    shared.threads[i] =
        std::thread([&shared, period = periods[i]] { wait_for_stop(shared, period); });
    pthread_setname_np(shared.threads[i].native_handle(), names[i]);
  }
  // Running before the open returns, so that the process has its full shape (and its memory)
  // from then on.
  std::unique_lock lock(shared.mutex);
  shared.wake.wait(lock, [&shared] { return shared.running == 2; });
}

LibraryThreads::~LibraryThreads() {
  if (getpid() != owner_) {
    // A forked child holds a copy of the threads' state, perhaps with the lock taken by a thread
    // that is not in it: nothing here may be locked, joined or destroyed.
    Shared* left = shared_.release();
    left->next_left = left_in_child_;
    left_in_child_ = left;
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  for (auto& thread : shared_->threads) thread.join();
}

void LibraryThreads::wait_for_stop(Shared& shared, std::chrono::milliseconds period) {
  std::unique_lock lock(shared.mutex);
  ++shared.running;
  shared.wake.notify_all();
  if (period == kNoPeriod) {
    shared.wake.wait(lock, [&shared] { return shared.stop; });
    return;
  }
  while (!shared.wake.wait_for(lock, period, [&shared] { return shared.stop; })) {
  }
}

}  // namespace sim
