/*
 * Passes rows from Push, on the caller's thread, to Run, on the writer's own, through a deque that
 * mutex_ guards together with the two flags. The store is opened, used and closed inside Run, so
 * that one thread alone touches it. A stop is a flag and a join, and what is queued by then is
 * still taken.
 */
#include "history_writer.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "history_store.h"

namespace publisher {

// thread_ is declared last, so the members Run uses are ready before it starts.
HistoryWriter::HistoryWriter(std::string path, unsigned raw_days, PublisherCounters& counters,
                             std::size_t capacity)
    : path_(std::move(path)),
      raw_days_(raw_days),
      capacity_(capacity),
      counters_(counters),
      thread_([this] { Run(); }) {}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void HistoryWriter::Push(const HistoryRow& row) {
  bool say = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= capacity_) {
      queue_.pop_front();
      counters_.history_rows_dropped.fetch_add(1, std::memory_order_relaxed);
      say = !drop_said_;
      drop_said_ = true;
    }
    queue_.push_back(row);
  }
  wake_.notify_one();
  if (say)
    std::fprintf(stderr, "%s: the history %s is %zu rows behind; dropping the oldest\n",
                 program_invocation_short_name, path_.c_str(), capacity_);
}

void HistoryWriter::Run() {
  std::unique_ptr<HistoryStore> store = HistoryStore::Open(path_, raw_days_);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Awake with nothing queued can only mean stopping; while rows remain, a stop waits for them.
    if (queue_.empty()) return;
    const HistoryRow row = queue_.front();
    queue_.pop_front();
    lock.unlock();
    // Without a store (said on stderr when it was opened) the rows are taken and let go.
    if (store && store->Write(row)) counters_.history_rows.fetch_add(1, std::memory_order_relaxed);
    lock.lock();
  }
}

}  // namespace publisher
