#include "history_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

namespace publisher {
namespace {

// "envm": what tells our file from any other SQLite database.
constexpr int kApplicationId = 0x656e766d;
constexpr int kSchemaVersion = 1;
// Rows deleted per row written: well above the one row that ages out each interval, so that a
// backlog (a shortened --history-days) drains within hours and no write waits on a big delete.
constexpr int kPruneRowsPerWrite = 256;

constexpr const char* kRawTable = "raw";
constexpr const char* kMinuteTable = "minute";

double PowerOfTen(int decimals) {
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  return scale;
}

std::string ColumnList() {
  std::string list = "time, cycles";
  for (const HistoryColumn& column : kHistoryColumns) list += std::string(", ") + column.name;
  return list + ", chips_not_ok";
}

std::string CreateTableSql(const char* table) {
  std::string sql =
      std::string("CREATE TABLE ") + table + " (time INTEGER PRIMARY KEY, cycles INTEGER NOT NULL";
  for (const HistoryColumn& column : kHistoryColumns)
    sql += std::string(", ") + column.name + " INTEGER";
  // One bit per chip (bit DEV_Chip): a column each would cost a byte a row, some 8 % of the file.
  return sql + ", chips_not_ok INTEGER NOT NULL);";
}

// The values in their units, for a person at the sqlite3 prompt.
std::string CreateViewSql(const char* table) {
  std::string sql = std::string("CREATE VIEW ") + table + "_readings AS SELECT time, cycles";
  for (const HistoryColumn& column : kHistoryColumns)
    sql += std::string(", ") + column.name + " / " +
           std::to_string(static_cast<long>(PowerOfTen(column.decimals()))) + ".0 AS " +
           column.name;
  for (size_t chip = 0; chip < kChipCount; ++chip)
    sql += std::string(", chips_not_ok >> ") + std::to_string(chip) + " & 1 AS " +
           DEV_CHIPS[chip].key + "_not_ok";
  return sql + " FROM " + table + ";";
}

std::string InsertSql(const char* table) {
  std::string sql =
      std::string("INSERT OR REPLACE INTO ") + table + " (" + ColumnList() + ") VALUES (?";
  for (size_t i = 1; i < 2 + kColumnCount + 1; ++i) sql += ", ?";
  return sql + ")";
}

std::string SelectRangeSql(const char* table) {
  return "SELECT " + ColumnList() + " FROM " + table +
         " WHERE time >= ?1 AND time <= ?2 ORDER BY time";
}

std::string PruneSql(const char* table) {
  return std::string("DELETE FROM ") + table + " WHERE time IN (SELECT time FROM " + table +
         " WHERE time < ?1 ORDER BY time LIMIT " + std::to_string(kPruneRowsPerWrite) + ")";
}

Statement PrepareStatement(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK)
    return nullptr;
  return Statement(statement);
}

void BindRow(sqlite3_stmt* statement, const HistoryRow& row) {
  int index = 1;
  sqlite3_bind_int64(statement, index++, row.time_ms);
  sqlite3_bind_int64(statement, index++, row.cycles);
  for (size_t i = 0; i < kColumnCount; ++i, ++index) {
    const std::optional<double>& value = row.values[i];
    if (value && std::isfinite(*value))
      sqlite3_bind_int64(statement, index,
                         std::llround(*value * PowerOfTen(kHistoryColumns[i].decimals())));
    else
      sqlite3_bind_null(statement, index);
  }
  int64_t not_ok = 0;
  for (size_t chip = 0; chip < kChipCount; ++chip)
    if (row.chip_not_ok[chip] > 0) not_ok |= int64_t{1} << chip;
  sqlite3_bind_int64(statement, index, not_ok);
}

// What the database's integers are divided by: 10^decimals of each column.
const std::array<double, kColumnCount>& ColumnScales() {
  static const std::array<double, kColumnCount> scales = [] {
    std::array<double, kColumnCount> powers{};
    for (size_t i = 0; i < kColumnCount; ++i) powers[i] = PowerOfTen(kHistoryColumns[i].decimals());
    return powers;
  }();
  return scales;
}

HistoryRow ColumnsOf(sqlite3_stmt* statement) {
  const std::array<double, kColumnCount>& scales = ColumnScales();
  HistoryRow row;
  int index = 0;
  row.time_ms = sqlite3_column_int64(statement, index++);
  row.cycles = static_cast<uint32_t>(sqlite3_column_int64(statement, index++));
  for (size_t i = 0; i < kColumnCount; ++i, ++index) {
    // One call into the statement per column (its type and its integer from the value): a day's
    // graph reads a quarter of a million of them.
    sqlite3_value* value = sqlite3_column_value(statement, index);
    if (sqlite3_value_type(value) == SQLITE_NULL) continue;
    row.values[i] = static_cast<double>(sqlite3_value_int64(value)) / scales[i];
  }
  const int64_t not_ok = sqlite3_column_int64(statement, index);
  for (size_t chip = 0; chip < kChipCount; ++chip)
    row.chip_not_ok[chip] = static_cast<uint32_t>(not_ok >> chip & 1);
  return row;
}

int64_t MinuteOf(int64_t time_ms) {
  return time_ms >= 0 ? time_ms / kMsPerMinute : (time_ms - kMsPerMinute + 1) / kMsPerMinute;
}

// One integer a pragma or query gives, nullopt when it fails.
std::optional<int64_t> QueryInteger(sqlite3* db, const char* sql) {
  Statement statement = PrepareStatement(db, sql);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(statement.get(), 0);
}

bool Execute(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

enum class FileKind { kOurs, kEmpty, kForeign, kDamaged };

// What the file at an open connection holds; the page check reads every page once.
FileKind Classify(sqlite3* db, std::string* why) {
  const std::optional<int64_t> application_id = QueryInteger(db, "PRAGMA application_id");
  const std::optional<int64_t> version = QueryInteger(db, "PRAGMA user_version");
  const std::optional<int64_t> tables = QueryInteger(db, "SELECT count(*) FROM sqlite_master");
  if (!application_id || !version || !tables) {
    *why = sqlite3_errmsg(db);
    return FileKind::kDamaged;
  }
  if (*application_id == 0 && *tables == 0) return FileKind::kEmpty;
  if (*application_id != kApplicationId || *version != kSchemaVersion) {
    *why = "another program's database";
    return FileKind::kForeign;
  }
  Statement check = PrepareStatement(db, "PRAGMA quick_check(1)");
  const unsigned char* verdict = nullptr;
  if (!check || sqlite3_step(check.get()) != SQLITE_ROW ||
      !(verdict = sqlite3_column_text(check.get(), 0)) ||
      std::strcmp(reinterpret_cast<const char*>(verdict), "ok") != 0) {
    *why = std::string("damaged: ") +
           (verdict ? reinterpret_cast<const char*>(verdict) : sqlite3_errmsg(db));
    // The check's report may run over lines; the message is one.
    std::replace(why->begin(), why->end(), '\n', ' ');
    return FileKind::kDamaged;
  }
  return FileKind::kOurs;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Moves a file that is not a usable history out of the way with its write-ahead log, under the
// first free name of FILE.bad, FILE.bad-2, ...; the shared-memory index is rebuilt from the log.
std::optional<std::string> MoveAside(const std::string& path) {
  std::string aside = path + ".bad";
  for (int n = 2; Exists(aside) || Exists(aside + "-wal"); ++n)
    aside = path + ".bad-" + std::to_string(n);
  if (std::rename(path.c_str(), aside.c_str()) != 0) return std::nullopt;
  std::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
  unlink((path + "-shm").c_str());
  return aside;
}

sqlite3* OpenConnection(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: cannot open the history %s: %s\n", program_invocation_short_name,
                 path.c_str(), db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  // A reader meeting the writer's checkpoint waits a little instead of failing.
  sqlite3_busy_timeout(db, 1000);
  return db;
}

// A history begun before a reading had its column gains the column, empty in the older rows, and
// the views are made anew to show it; the rows already kept stay as they are.
bool AddMissingColumns(sqlite3* db) {
  for (const char* table : {kRawTable, kMinuteTable}) {
    Statement info = PrepareStatement(db, std::string("PRAGMA table_info(") + table + ")");
    if (!info) return false;
    std::set<std::string> present;
    while (sqlite3_step(info.get()) == SQLITE_ROW)
      present.insert(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
    std::string sql;
    for (const HistoryColumn& column : kHistoryColumns)
      if (!present.count(column.name))
        sql += std::string("ALTER TABLE ") + table + " ADD COLUMN " + column.name + " INTEGER;";
    if (sql.empty()) continue;
    sql += std::string("DROP VIEW IF EXISTS ") + table + "_readings;" + CreateViewSql(table);
    if (!Execute(db, "BEGIN") || !Execute(db, sql)) {
      Execute(db, "ROLLBACK");
      return false;
    }
    if (!Execute(db, "COMMIT")) return false;
  }
  return true;
}

bool CreateSchema(sqlite3* db) {
  return Execute(db, "BEGIN") &&
         Execute(db, "PRAGMA application_id = " + std::to_string(kApplicationId)) &&
         Execute(db, "PRAGMA user_version = " + std::to_string(kSchemaVersion)) &&
         Execute(db, CreateTableSql(kRawTable)) && Execute(db, CreateTableSql(kMinuteTable)) &&
         Execute(db, CreateViewSql(kRawTable)) && Execute(db, CreateViewSql(kMinuteTable)) &&
         Execute(db, "COMMIT");
}

}  // namespace

void StatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

std::unique_ptr<HistoryStore> HistoryStore::Open(const std::string& path, unsigned raw_days) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The store is its writer's thread's alone: the connection needs no lock of its own.
    sqlite3* db =
        OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!db) return nullptr;
    std::string why;
    const FileKind kind = Classify(db, &why);
    if (kind == FileKind::kOurs || kind == FileKind::kEmpty) {
      const bool ready = Execute(db, "PRAGMA journal_mode = WAL") &&
                         Execute(db, "PRAGMA synchronous = NORMAL") &&
                         (kind == FileKind::kOurs ? AddMissingColumns(db) : CreateSchema(db));
      std::unique_ptr<HistoryStore> store(new HistoryStore(path, db, raw_days));
      if (ready && store->Prepare()) return store;
      std::fprintf(stderr, "%s: cannot keep the history in %s: %s\n", program_invocation_short_name,
                   path.c_str(), sqlite3_errmsg(db));
      return nullptr;
    }
    sqlite3_close(db);
    const std::optional<std::string> aside = MoveAside(path);
    if (!aside) {
      std::fprintf(stderr, "%s: %s is not an envmon history (%s) and cannot be moved aside: %s\n",
                   program_invocation_short_name, path.c_str(), why.c_str(), std::strerror(errno));
      return nullptr;
    }
    std::fprintf(
        stderr, "%s: %s is not an envmon history (%s); it is kept as %s and a new history starts\n",
        program_invocation_short_name, path.c_str(), why.c_str(), aside->c_str());
  }
  return nullptr;
}

HistoryStore::HistoryStore(std::string path, sqlite3* db, unsigned raw_days)
    : path_(std::move(path)), db_(db), raw_keep_ms_(static_cast<int64_t>(raw_days) * kMsPerDay) {}

HistoryStore::~HistoryStore() {
  insert_raw_.reset();
  insert_minute_.reset();
  select_raw_.reset();
  prune_raw_.reset();
  prune_minute_.reset();
  sqlite3_close(db_);
}

bool HistoryStore::Prepare() {
  insert_raw_ = PrepareStatement(db_, InsertSql(kRawTable));
  insert_minute_ = PrepareStatement(db_, InsertSql(kMinuteTable));
  select_raw_ = PrepareStatement(db_, SelectRangeSql(kRawTable));
  prune_raw_ = PrepareStatement(db_, PruneSql(kRawTable));
  prune_minute_ = PrepareStatement(db_, PruneSql(kMinuteTable));
  if (!insert_raw_ || !insert_minute_ || !select_raw_ || !prune_raw_ || !prune_minute_)
    return false;
  Statement newest = PrepareStatement(db_, "SELECT max(time) FROM minute");
  if (!newest || sqlite3_step(newest.get()) != SQLITE_ROW) return false;
  if (sqlite3_column_type(newest.get(), 0) != SQLITE_NULL)
    last_minute_ = MinuteOf(sqlite3_column_int64(newest.get(), 0));
  return true;
}

bool HistoryStore::RollUpMinutesBefore(int64_t minute) {
  const int64_t from_ms =
      last_minute_ ? (*last_minute_ + 1) * kMsPerMinute : std::numeric_limits<int64_t>::min();
  const int64_t to_ms = minute * kMsPerMinute - 1;
  if (to_ms < from_ms) return true;
  sqlite3_stmt* select = select_raw_.get();
  sqlite3_reset(select);
  sqlite3_bind_int64(select, 1, from_ms);
  sqlite3_bind_int64(select, 2, to_ms);
  RowMean mean;
  int64_t current = 0;
  const auto flush = [&]() {
    HistoryRow row = mean.Take();
    row.time_ms = current * kMsPerMinute;
    sqlite3_stmt* insert = insert_minute_.get();
    sqlite3_reset(insert);
    BindRow(insert, row);
    return sqlite3_step(insert) == SQLITE_DONE;
  };
  int step;
  while ((step = sqlite3_step(select)) == SQLITE_ROW) {
    const HistoryRow row = ColumnsOf(select);
    const int64_t row_minute = MinuteOf(row.time_ms);
    if (!mean.empty() && row_minute != current && !flush()) return false;
    current = row_minute;
    mean.Add(row);
  }
  if (step != SQLITE_DONE) return false;
  if (!mean.empty() && !flush()) return false;
  last_minute_ = minute - 1;
  return true;
}

bool HistoryStore::Prune(int64_t newest_ms) {
  const auto prune = [](sqlite3_stmt* statement, int64_t before_ms) {
    sqlite3_reset(statement);
    sqlite3_bind_int64(statement, 1, before_ms);
    return sqlite3_step(statement) == SQLITE_DONE;
  };
  return prune(prune_raw_.get(), newest_ms - raw_keep_ms_) &&
         prune(prune_minute_.get(), newest_ms - kMinuteRetentionDays * kMsPerDay);
}

bool HistoryStore::Write(const HistoryRow& row) {
  bool written = Execute(db_, "BEGIN IMMEDIATE");
  if (written) {
    sqlite3_stmt* insert = insert_raw_.get();
    sqlite3_reset(insert);
    BindRow(insert, row);
    written = sqlite3_step(insert) == SQLITE_DONE && RollUpMinutesBefore(MinuteOf(row.time_ms)) &&
              Prune(row.time_ms) && Execute(db_, "COMMIT");
  }
  if (written) {
    failing_ = false;
    return true;
  }
  // Said once until a row goes in again: a full disk would otherwise say it every interval.
  if (!failing_)
    std::fprintf(stderr, "%s: cannot write a row to the history %s: %s\n",
                 program_invocation_short_name, path_.c_str(), sqlite3_errmsg(db_));
  failing_ = true;
  Execute(db_, "ROLLBACK");
  return false;
}

HistoryReader::~HistoryReader() {
  oldest_.reset();
  select_raw_.reset();
  select_minute_.reset();
  sqlite3_close(db_);
}

bool HistoryReader::EnsureOpen() {
  if (db_) return true;
  if (!Exists(path_)) return false;
  sqlite3* db = nullptr;
  // One query at a time (the server holds its lock around each), so the connection needs none of
  // its own: SQLite's would be taken and released on every column of every row.
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 1000);
  db_ = db;
  oldest_ =
      PrepareStatement(db_, "SELECT (SELECT min(time) FROM raw), (SELECT min(time) FROM minute)");
  select_raw_ = PrepareStatement(db_, SelectRangeSql(kRawTable));
  select_minute_ = PrepareStatement(db_, SelectRangeSql(kMinuteTable));
  if (oldest_ && select_raw_ && select_minute_) return true;
  oldest_.reset();
  select_raw_.reset();
  select_minute_.reset();
  sqlite3_close(db_);
  db_ = nullptr;
  return false;
}

std::optional<HistoryReader::Result> HistoryReader::Query(int64_t from_ms, int64_t to_ms,
                                                          int64_t step_ms) {
  if (to_ms < from_ms || !EnsureOpen()) return std::nullopt;
  Result result;
  result.rows.reserve(4096);
  const int64_t span_ms = to_ms - from_ms;
  result.step_ms = std::max<int64_t>(step_ms, span_ms / kMaxPoints + (span_ms % kMaxPoints != 0));

  sqlite3_reset(oldest_.get());
  if (sqlite3_step(oldest_.get()) != SQLITE_ROW) return std::nullopt;
  // The raw rows unless the step is a minute or more, or the range starts before them and the
  // minutes go back further (the raw rows' days are over).
  const bool no_raw = sqlite3_column_type(oldest_.get(), 0) == SQLITE_NULL;
  const int64_t oldest_raw = sqlite3_column_int64(oldest_.get(), 0);
  const bool older_minutes =
      sqlite3_column_type(oldest_.get(), 1) != SQLITE_NULL &&
      sqlite3_column_int64(oldest_.get(), 1) < MinuteOf(oldest_raw) * kMsPerMinute;
  result.minutes =
      result.step_ms >= kMsPerMinute || no_raw || (oldest_raw > from_ms && older_minutes);
  sqlite3_stmt* select = result.minutes ? select_minute_.get() : select_raw_.get();
  sqlite3_reset(select);
  sqlite3_bind_int64(select, 1, from_ms);
  sqlite3_bind_int64(select, 2, to_ms);

  // A bucket's first row goes in as it is, and is replaced by the mean only when the bucket has
  // more rows: each row is copied once, straight from the statement into the result.
  RowMean mean;
  int64_t bucket = 0;
  const auto close_bucket = [&] {
    if (!mean.empty()) result.rows.back() = mean.Take();
  };
  int step;
  while ((step = sqlite3_step(select)) == SQLITE_ROW) {
    const int64_t time_ms = sqlite3_column_int64(select, 0);
    const int64_t row_bucket = result.step_ms > 0 ? (time_ms - from_ms) / result.step_ms : 0;
    if (result.step_ms <= 0 || result.rows.empty() || row_bucket != bucket) {
      close_bucket();
      bucket = row_bucket;
      result.rows.push_back(ColumnsOf(select));
      continue;
    }
    if (mean.empty()) mean.Add(result.rows.back());
    mean.Add(ColumnsOf(select));
  }
  close_bucket();
  sqlite3_reset(select);
  if (step != SQLITE_DONE) return std::nullopt;
  return result;
}

}  // namespace publisher
