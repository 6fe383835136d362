// The history in one SQLite file: a raw table of rows as they come (kept for the configured days)
// and a table of minute means (kept a year), both pruned a little with every row written. WAL with
// synchronous=NORMAL and one transaction per row: a power cut loses at most the last row, never the
// file. Values are kept as integers, value * 10^decimals, which SQLite stores in one to four bytes;
// of the chips' not-ok cycles only whether there were any is kept (a row read back has 1 or 0).
#ifndef ENVMON_PUBLISHER_HISTORY_STORE_H_
#define ENVMON_PUBLISHER_HISTORY_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history_row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace publisher {

inline constexpr int64_t kMsPerMinute = 60'000;
inline constexpr int64_t kMsPerDay = 86'400'000;
inline constexpr int kMinuteRetentionDays = 366;

// A statement that finalizes itself.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const;
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

class HistoryStore {
 public:
  // Opens `path`, creating it when absent. A file that is not a history of ours, or whose pages are
  // damaged, is renamed aside (its journal with it) with one line on stderr, and a new history is
  // started in its place. nullptr, with the stderr line, when no history can be kept there at all.
  static std::unique_ptr<HistoryStore> Open(const std::string& path, unsigned raw_days);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Writes `row` in one transaction with the minutes it completes and a bounded step of pruning.
  // False when SQLite refused it, said on stderr the first time after a row that went in.
  bool Write(const HistoryRow& row);

 private:
  HistoryStore(std::string path, sqlite3* db, unsigned raw_days);
  bool Prepare();
  bool RollUpMinutesBefore(int64_t minute);
  bool Prune(int64_t newest_ms);

  std::string path_;
  sqlite3* db_;
  int64_t raw_keep_ms_;
  std::optional<int64_t> last_minute_;  // the newest minute rolled up
  bool failing_ = false;
  Statement insert_raw_;
  Statement insert_minute_;
  Statement select_raw_;
  Statement prune_raw_;
  Statement prune_minute_;
};

// Reads a history file that a HistoryStore writes (its own read-only connection, for the web
// server's threads; one query at a time).
class HistoryReader {
 public:
  explicit HistoryReader(std::string path) : path_(std::move(path)) {}
  ~HistoryReader();
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  struct Result {
    int64_t step_ms = 0;   // the step used (at least the one asked for)
    bool minutes = false;  // the rows are minute means
    std::vector<HistoryRow> rows;
  };
  // The rows from `from_ms` to `to_ms` (both included), averaged over buckets of `step_ms` (none
  // when 0), from the raw rows when the step is under a minute, unless the range starts before
  // them and the minutes go back further; else from the minutes. At most kMaxPoints rows: a longer
  // range gets a longer step.
  static constexpr int64_t kMaxPoints = 20'000;
  std::optional<Result> Query(int64_t from_ms, int64_t to_ms, int64_t step_ms);

 private:
  bool EnsureOpen();

  std::string path_;
  sqlite3* db_ = nullptr;
  Statement oldest_;
  Statement select_raw_;
  Statement select_minute_;
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_HISTORY_STORE_H_
