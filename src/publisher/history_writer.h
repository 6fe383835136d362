// The history's own thread: it opens the file (checking its pages, which may take a while on an
// SD card) and writes the rows handed to it, so that the cycle never waits on SQLite. Rows wait
// in a bounded queue; when the disk falls that far behind, the oldest go, said once on stderr.
#ifndef ENVMON_PUBLISHER_HISTORY_WRITER_H_
#define ENVMON_PUBLISHER_HISTORY_WRITER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "history_row.h"
#include "publisher_counters.h"

namespace publisher {

class HistoryWriter {
 public:
  // An hour of rows at the default interval.
  static constexpr std::size_t kQueueCapacity = 360;

  // Counts its rows written and dropped in `counters`.
  HistoryWriter(std::string path, unsigned raw_days, PublisherCounters& counters,
                std::size_t capacity = kQueueCapacity);
  // Writes what is queued, then closes the file.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Never waits on the disk.
  void Push(const HistoryRow& row);

 private:
  void Run();

  std::string path_;
  unsigned raw_days_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<HistoryRow> queue_;
  bool stopping_ = false;
  bool drop_said_ = false;
  PublisherCounters& counters_;
  std::thread thread_;
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_HISTORY_WRITER_H_
