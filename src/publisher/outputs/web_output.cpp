/*
 * Passes records to the web server through a single slot: Take overwrites newest_ and wakes the
 * thread, and Run empties the slot and calls Update with the lock released. A slow Update
 * therefore makes records be skipped, not queued.
 */
#include "outputs/web_output.h"

#include "history_row.h"

namespace publisher {

WebOutput::WebOutput(std::unique_ptr<WebServer> server, PublisherCounters& counters)
    : server_(std::move(server)), counters_(counters), thread_([this] { Run(); }) {}

WebOutput::~WebOutput() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void WebOutput::Take(OutputRecord& record) {
  counters_.records.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    newest_.emplace(record.reading(), record.text());
  }
  wake_.notify_one();
}

void WebOutput::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || newest_; });
    // Stopping wins over a record still in the slot, which is then discarded.
    if (stopping_) return;
    std::pair<Reading, std::string> newest = std::move(*newest_);
    newest_.reset();
    lock.unlock();
    server_->Update(std::move(newest.second), RowFromReading(newest.first));
    lock.lock();
  }
}

}  // namespace publisher
