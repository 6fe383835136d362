/*
 * Queues records on the cycle's thread and delivers them on a worker. mutex_ guards the queue and
 * the flags, and one condition variable serves both directions: new work or finishing_ for the
 * worker, worker_done_ for Finish. Finish gives the worker finish_limit to drain the queue, then
 * signals the eventfd to break off a waiting delivery, and joins.
 */
#include "outputs/threaded_output.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

namespace publisher {

// worker_ is declared last, so the thread starts only once the other members it uses are built.
ThreadedOutput::ThreadedOutput(std::unique_ptr<BlockingDelivery> delivery,
                               ThreadedOutputSettings settings)
    : delivery_(std::move(delivery)),
      settings_(std::move(settings)),
      needs_text_(delivery_->NeedsText()),
      give_up_fd_(eventfd(0, EFD_CLOEXEC)),
      worker_(&ThreadedOutput::Work, this) {}

ThreadedOutput::~ThreadedOutput() { Finish(); }

void ThreadedOutput::Take(OutputRecord& record) {
  // Made here, before the lock: the cycle's thread serialises once for every output.
  Item item{record.reading(), needs_text_ ? record.text() : std::string()};
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_ || finishing_) return;
  // With a capacity of 3600, the 3601st waiting record pushes out the oldest, so the newest 3600
  // stay.
  if (queue_.size() >= settings_.capacity) {
    queue_.pop_front();
    ++dropped_;
    ++dropped_untold_;
    if (!dropping_) {
      dropping_ = true;
      std::fprintf(stderr, "%s: %s is not keeping up; dropping the oldest records\n",
                   program_invocation_short_name, settings_.name.c_str());
    }
  }
  queue_.push_back(std::move(item));
  changed_.notify_all();
}

std::optional<OutputEnd> ThreadedOutput::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

uint64_t ThreadedOutput::dropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void ThreadedOutput::TellDropped() {
  if (dropped_untold_ == 0) return;
  std::fprintf(stderr, "%s: %s: %" PRIu64 " records dropped\n", program_invocation_short_name,
               settings_.name.c_str(), dropped_untold_);
  dropped_untold_ = 0;
  dropping_ = false;
}

void ThreadedOutput::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return !queue_.empty() || finishing_; });
    // An empty queue here means finishing_ is set; until then, or until Finish gives up, the
    // worker goes on draining.
    if (queue_.empty() || given_up_) break;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked during the delivery, so that Take and Ended do not wait on the destination.
    lock.unlock();
    const std::optional<OutputEnd> end = delivery_->Deliver(item.reading, item.text, give_up_fd_);
    lock.lock();
    if (end) {
      ended_ = end;
      queue_.clear();
      break;
    }
    if (queue_.empty()) TellDropped();
  }
  worker_done_ = true;
  changed_.notify_all();
}

std::optional<OutputEnd> ThreadedOutput::Finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A second call, such as the destructor's after an explicit Finish, finds the thread joined
    // and only returns the result.
    if (!worker_.joinable()) return ended_;
    finishing_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, settings_.finish_limit, [this] { return worker_done_; })) {
      given_up_ = true;
      const uint64_t one = 1;
      if (write(give_up_fd_, &one, sizeof one) < 0) {
        std::fprintf(stderr, "%s: eventfd: %s\n", program_invocation_short_name,
                     std::strerror(errno));
      }
    }
  }
  worker_.join();
  close(give_up_fd_);
  std::lock_guard<std::mutex> lock(mutex_);
  // What is left in the queue is added to the closing message but not to dropped_, which counts
  // overflow alone.
  if (given_up_ && !queue_.empty()) {
    dropped_untold_ += queue_.size();
    queue_.clear();
  }
  TellDropped();
  return ended_;
}

}  // namespace publisher
