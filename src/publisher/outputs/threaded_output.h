// An output whose delivery may wait (a pipe whose reader stalls, a disk, a database) on a thread of
// its own, behind a bounded queue: the cycle and the other outputs never wait for it. A full queue
// drops its oldest record, told on stderr once per stretch of dropping, with the count once the
// delivery has caught up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "outputs/output.h"

namespace publisher {

class BlockingDelivery {
 public:
  virtual ~BlockingDelivery() = default;
  // Whether Deliver takes the record's text (made on the cycle's thread, shared with the others).
  virtual bool NeedsText() const = 0;
  // Delivers one record, waiting as long as its destination makes it, but returning at once when
  // `give_up_fd` becomes readable (the record then undelivered). An OutputEnd: nothing more can
  // be delivered.
  virtual std::optional<OutputEnd> Deliver(const Reading& reading, const std::string& text,
                                           int give_up_fd) = 0;
};

struct ThreadedOutputSettings {
  std::string name;  // as stderr names it: "standard output"
  std::size_t capacity = 3600;
  // At the end of the run, the time the delivery has for what is queued.
  std::chrono::milliseconds finish_limit{2000};
};

class ThreadedOutput : public Output {
 public:
  ThreadedOutput(std::unique_ptr<BlockingDelivery> delivery, ThreadedOutputSettings settings);
  ~ThreadedOutput() override;  // Finish()
  ThreadedOutput(const ThreadedOutput&) = delete;
  ThreadedOutput& operator=(const ThreadedOutput&) = delete;

  void Take(OutputRecord& record) override;
  std::optional<OutputEnd> Ended() override;
  std::optional<OutputEnd> Finish() override;

  // Records dropped so far because the queue was full.
  uint64_t dropped();

 private:
  struct Item {
    Reading reading;
    std::string text;
  };

  void Work();
  void TellDropped();  // with mutex_ held

  std::unique_ptr<BlockingDelivery> delivery_;
  const ThreadedOutputSettings settings_;
  const bool needs_text_;
  int give_up_fd_ = -1;  // an eventfd, readable once Finish gives up on the queue

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::optional<OutputEnd> ended_;
  bool finishing_ = false;
  bool given_up_ = false;
  bool worker_done_ = false;
  bool dropping_ = false;
  uint64_t dropped_ = 0;
  uint64_t dropped_untold_ = 0;
  std::thread worker_;
};

}  // namespace publisher
