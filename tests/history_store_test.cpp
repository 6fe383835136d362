// The history's SQLite file: rows as written, minute means, pruning that keeps the file's size, a
// foreign or damaged file moved aside, and every committed row surviving a SIGKILL.
#include "history_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "forked_child.h"
#include "history_file.h"
#include "history_row.h"
#include "temp_folder.h"

namespace publisher {
namespace {

namespace fs = std::filesystem;

// Drives the history through real SQLite files in a temporary folder. Rows made by RowAt go in
// through HistoryStore and come back through HistoryReader or a plain row count, so expected
// values can be computed from a row's index alone. The first tests need no file: they check the
// averaging, the column table and the step from a record to a row. The later ones prepare a file
// that is foreign, damaged, older or cut off by a kill, and then check what Open makes of it,
// including what it prints to stderr.
constexpr int64_t kStartMs = 1'704'067'200'000;  // 2024-01-01T00:00:00Z
// One row each 10 s gives 6 rows a minute and 8640 a day; the counts in the tests below rest on
// this.
constexpr int64_t kRowMs = 10'000;

size_t Column(const char* name) {
  for (size_t i = 0; i < kColumnCount; ++i)
    if (std::string(kHistoryColumns[i].name) == name) return i;
  // ADD_FAILURE marks the test as failed but lets it run on, so an index still has to be returned.
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// A row whose values follow `t` (its index), so that means can be worked out by hand.
HistoryRow RowAt(int64_t index, uint32_t cycles = 17) {
  // The readings climb by 1 per row from 20 to 59 and then start again. Three things differ: yaw
  // flips between 179 and -179 to try the seam, voc_index is null in each row, and chip 1 has a
  // count of 2 in every third row, starting with row 0.
  HistoryRow row;
  row.time_ms = kStartMs + index * kRowMs;
  row.cycles = cycles;
  for (size_t i = 0; i < kColumnCount; ++i) row.values[i] = 20.0 + static_cast<double>(index % 40);
  row.values[Column("yaw_deg")] = index % 2 == 0 ? 179.0 : -179.0;
  row.values[Column("voc_index")] = std::nullopt;
  row.chip_not_ok[1] = index % 3 == 0 ? 2 : 0;
  return row;
}

// GoogleTest builds a new fixture for each test, so each one has its own folder and starts without
// a history file. If the folder could not be made, the ASSERT in SetUp keeps the test body from
// running.
class HistoryStoreTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }
  std::string path() const { return folder_ / "history.sqlite"; }

  test::TempFolder folder_{"history_store"};
};

TEST(RowMeanTest, WeighsCyclesSkipsNullsAndAveragesAnglesOnTheCircle) {
  HistoryRow a = RowAt(0, 1);
  HistoryRow b = RowAt(1, 3);
  b.values[Column("pressure_hpa")] = std::nullopt;
  RowMean mean;
  mean.Add(a);
  mean.Add(b);
  const HistoryRow row = mean.Take();
  EXPECT_EQ(row.cycles, 4u);
  EXPECT_EQ(row.time_ms, b.time_ms);
  // Weighted by cycles: (1 * 20 + 3 * 21) / 4 = 20.75, where an unweighted mean would give 20.5.
  EXPECT_DOUBLE_EQ(*row.values[Column("temperature_c")], (20.0 + 3 * 21.0) / 4);
  EXPECT_DOUBLE_EQ(*row.values[Column("pressure_hpa")], 20.0);  // b's null skipped
  EXPECT_FALSE(row.values[Column("voc_index")]);
  // 179 and -179 three times: the mean lies across the +-180 seam, near -179.5, never near 0.
  EXPECT_NEAR(*row.values[Column("yaw_deg")], -179.5, 0.01);
  // The chip counts are added up, not averaged: 2 from the first row and 0 from the second.
  EXPECT_EQ(row.chip_not_ok[1], 2u);
  // Take also clears the mean, so the same object can gather the next rows.
  EXPECT_TRUE(mean.empty());
}

TEST(HistoryColumnsTest, EachReadingHasItsColumnsOnceInTheRecordsOrder) {
  // Runs through the columns in step with the readings: a per-axis reading takes three columns
  // with components 0 to 2, any other takes one with component -1. A column added in the wrong
  // place shifts all that follow.
  size_t next = 0;
  for (int reading = 0; reading < DEV_READING_COUNT; ++reading) {
    const int components = DEV_READINGS[reading].per_axis ? 3 : 1;
    for (int component = 0; component < components; ++component, ++next) {
      ASSERT_LT(next, kColumnCount) << DEV_READINGS[reading].key;
      const HistoryColumn& column = kHistoryColumns[next];
      EXPECT_EQ(column.reading, reading) << column.name;
      EXPECT_EQ(column.component, components == 1 ? -1 : component) << column.name;
      EXPECT_EQ(column.axis != nullptr, components == 3) << column.name;
    }
  }
  // Catches columns left over after the last reading.
  EXPECT_EQ(next, kColumnCount);
}

TEST(RowFromRecordTest, TakesNumbersAxesNullsAndChipStates) {
  const Record record = Record::parse(R"({"time":"x","seq":4,"pressure_hpa":1013.25,
      "temperature_c":null,"acceleration_g":[0.01,-0.02,1.0],
      "sensors":{"bme280":"failing","tsl2591":"ok","ltr390":"ok","sgp40":"ok","icm20948":"ok",
      "ak09916":"ok"}})");
  // The time comes from the argument; the record's own "x" could not give one. A null reading and
  // one that is absent, such as illuminance_lx, both end up as null in the row.
  const HistoryRow row = RowFromRecord(kStartMs, record);
  EXPECT_EQ(row.time_ms, kStartMs);
  EXPECT_EQ(row.cycles, 1u);
  EXPECT_EQ(row.values[Column("pressure_hpa")], 1013.25);
  EXPECT_FALSE(row.values[Column("temperature_c")]);
  EXPECT_FALSE(row.values[Column("illuminance_lx")]);
  EXPECT_EQ(row.values[Column("acceleration_y_g")], -0.02);
  EXPECT_EQ(row.chip_not_ok[0], 1u);
  EXPECT_EQ(row.chip_not_ok[1], 0u);
}

TEST_F(HistoryStoreTest, RowsComeBackWithTheirValuesAndMinutesAreTheirMeans) {
  {
    auto store = HistoryStore::Open(path(), 30);
    ASSERT_TRUE(store);
    for (int64_t i = 0; i < 30; ++i) ASSERT_TRUE(store->Write(RowAt(i)));
  }
  HistoryReader reader(path());
  // A step of 0 asks for the rows as written. The end of the range is inclusive: row 29 lies
  // exactly on it and is expected back.
  const auto raw = reader.Query(kStartMs, kStartMs + 29 * kRowMs, 0);
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->minutes);
  ASSERT_EQ(raw->rows.size(), 30u);
  for (int64_t i = 0; i < 30; ++i) {
    const HistoryRow expected = RowAt(i);
    const HistoryRow& row = raw->rows[static_cast<size_t>(i)];
    EXPECT_EQ(row.time_ms, expected.time_ms);
    EXPECT_EQ(row.cycles, expected.cycles);
    for (size_t c = 0; c < kColumnCount; ++c)
      EXPECT_EQ(row.values[c], expected.values[c]) << kHistoryColumns[c].name << " row " << i;
    // Kept as whether the chip was not ok at all in the row.
    for (size_t chip = 0; chip < kChipCount; ++chip)
      EXPECT_EQ(row.chip_not_ok[chip], expected.chip_not_ok[chip] > 0 ? 1u : 0u) << "row " << i;
  }
  // Rows 0-5 make the first minute, 6-11 the second...; the fifth minute is not finished.
  const auto minutes = reader.Query(kStartMs, kStartMs + 10 * 60'000, 60'000);
  ASSERT_TRUE(minutes);
  EXPECT_TRUE(minutes->minutes);
  ASSERT_EQ(minutes->rows.size(), 4u);
  for (size_t m = 0; m < 4; ++m) {
    const HistoryRow& row = minutes->rows[m];
    EXPECT_EQ(row.time_ms, kStartMs + static_cast<int64_t>(m) * 60'000);
    EXPECT_EQ(row.cycles, 6u * 17u);
    // Minute m holds rows 6m to 6m + 5, whose mean is 20 + 6m + 2.5: 22.5 for the first and 40.5
    // for the fourth.
    EXPECT_NEAR(*row.values[Column("temperature_c")], 20.0 + 6.0 * m + 2.5, 0.005);
    // Three rows at 179 and three at -179 meet exactly on the seam, where 180 and -180 are the
    // same angle, so the sign is dropped.
    EXPECT_NEAR(std::fabs(*row.values[Column("yaw_deg")]), 180.0, 0.01);
    EXPECT_FALSE(row.values[Column("voc_index")]);
    EXPECT_EQ(row.chip_not_ok[1], 1u);
    EXPECT_EQ(row.chip_not_ok[0], 0u);
  }
  // A step averages the rows of each bucket.
  const auto stepped = reader.Query(kStartMs, kStartMs + 29 * kRowMs, 20'000);
  ASSERT_TRUE(stepped);
  ASSERT_EQ(stepped->rows.size(), 15u);
  // Bucket 1 covers 20 s to 40 s and so rows 2 and 3: (22 + 23) / 2 = 22.5.
  EXPECT_NEAR(*stepped->rows[1].values[Column("temperature_c")], 22.5, 1e-9);
}

TEST_F(HistoryStoreTest, PruningKeepsTheRawDaysAndTheFileSize) {
  constexpr int64_t kRowsPerDay = 8640;
  auto store = HistoryStore::Open(path(), 1);
  ASSERT_TRUE(store);
  std::vector<uintmax_t> sizes;
  for (int64_t i = 0; i < 4 * kRowsPerDay; ++i) {
    ASSERT_TRUE(store->Write(RowAt(i)));
    if ((i + 1) % kRowsPerDay == 0) {
      // Both files count, because in WAL mode new pages go to the -wal file before a checkpoint
      // moves them. The store has to be open here: SQLite normally deletes the -wal file when the
      // last connection closes, and file_size throws if it is gone.
      sizes.push_back(fs::file_size(path()) + fs::file_size(path() + "-wal"));
      EXPECT_LE(test::CountRows(path(), "raw"), kRowsPerDay + 1) << "day " << sizes.size();
    }
  }
  // Four days have 5760 minutes, and the last one is still open, as no later row has closed it.
  EXPECT_EQ(test::CountRows(path(), "minute"), 4 * 24 * 60 - 1);
  // Days 2, 3 and 4 each hold a day of raw rows: the freed pages are used again.
  EXPECT_LE(sizes[3], sizes[1] + sizes[1] / 5) << sizes[1] << " then " << sizes[3];
}

TEST_F(HistoryStoreTest, MinuteMeansGoAfterAYear) {
  auto store = HistoryStore::Open(path(), 30);
  ASSERT_TRUE(store);
  // A row every six hours for 400 days.
  constexpr int64_t kEvery = 6 * 360;
  for (int64_t i = 0; i <= 400 * 4; ++i) ASSERT_TRUE(store->Write(RowAt(i * kEvery)));
  HistoryReader reader(path());
  const auto minutes = reader.Query(0, kStartMs + 401 * kMsPerDay, 60'000);
  ASSERT_TRUE(minutes);
  ASSERT_FALSE(minutes->rows.empty());
  const int64_t newest = kStartMs + 400 * kMsPerDay;
  // The two bounds enclose the oldest minute: not older than the retention allows, yet less than a
  // day inside it, so pruning too much fails as well.
  EXPECT_GE(minutes->rows.front().time_ms, newest - kMinuteRetentionDays * kMsPerDay);
  EXPECT_LT(minutes->rows.front().time_ms, newest - (kMinuteRetentionDays - 1) * kMsPerDay);
}

// One kind of unusable file: make puts it at the path, and why is a piece of the reason that Open
// must print.
struct BadFileCase {
  const char* name;
  std::function<void(const std::string& path)> make;
  const char* why;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Returns void because the ASSERT macros need that. A failed one leaves only this helper, so the
// calling test runs on, though marked as failed.
void Sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

const BadFileCase kBadFiles[] = {
    {"NotADatabase", [](const std::string& path) { WriteBytes(path, std::string(8192, 'x')); },
     "file is not a database"},
    {"AnotherProgramsDatabase",
     [](const std::string& path) { Sql(path, "CREATE TABLE notes (text TEXT);"); },
     "another program's database"},
    {"DamagedPages",
     [](const std::string& path) {
       {
         auto store = HistoryStore::Open(path, 30);
         for (int64_t i = 0; i < 2000; ++i) store->Write(RowAt(i));
       }
       // Moves the rows from the WAL into the main file and empties the WAL. Otherwise the garbage
       // could land on pages for which SQLite would read newer copies from the WAL.
       Sql(path, "PRAGMA wal_checkpoint(TRUNCATE);");
       // Garbage over the middle of the raw table's pages.
       std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
       file.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2));
       file << std::string(8192, '\x5a');
     },
     "damaged: "},
};

class HistoryBadFileTest : public HistoryStoreTest,
                           public testing::WithParamInterface<BadFileCase> {};

TEST_P(HistoryBadFileTest, IsKeptAsideWithOneLineAndANewHistoryStarts) {
  GetParam().make(path());
  std::ifstream original_file(path(), std::ios::binary);
  // Read before Open touches the path, to be compared with the .bad file byte for byte.
  const std::string original((std::istreambuf_iterator<char>(original_file)), {});
  testing::internal::CaptureStderr();
  auto store = HistoryStore::Open(path(), 30);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store);
  const std::string start =
      std::string(program_invocation_short_name) + ": " + path() + " is not an envmon history (";
  const std::string end = "); it is kept as " + path() + ".bad and a new history starts\n";
  // Leaves room for a reason between the two fixed parts and keeps the subtraction below from
  // wrapping around.
  ASSERT_GT(err.size(), start.size() + end.size()) << err;
  EXPECT_EQ(err.substr(0, start.size()), start) << err;
  EXPECT_EQ(err.substr(err.size() - end.size()), end) << err;
  EXPECT_NE(err.find(GetParam().why), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  std::ifstream aside_file(path() + ".bad", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(aside_file)), {}), original);
  ASSERT_TRUE(store->Write(RowAt(0)));
  store.reset();
  EXPECT_EQ(test::CountRows(path(), "raw"), 1);
  // The next start finds its own file and says nothing.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(HistoryStore::Open(path(), 30));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, HistoryBadFileTest, testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A history kept by a build from before the room's readings had their columns.
std::string OlderHistorySql() {
  const std::set<std::string> later = {"sea_level_pressure_hpa", "board_temperature_c",
                                       "board_humidity_pct", "cpu_temperature_c"};
  // Open has to take this file for a history of its own, so both header fields are set; the test
  // expects no message about it.
  std::string sql = "PRAGMA application_id = 1701738093; PRAGMA user_version = 1;";
  for (const char* table : {"raw", "minute"}) {
    sql += std::string("CREATE TABLE ") + table +
           " (time INTEGER PRIMARY KEY, cycles INTEGER NOT NULL";
    for (const HistoryColumn& column : kHistoryColumns)
      if (!later.count(column.name)) sql += std::string(", ") + column.name + " INTEGER";
    sql += ", chips_not_ok INTEGER NOT NULL);";
  }
  // The old view shows only the time, and there is no view for minutes, so both have to be made
  // anew when the file is opened.
  sql += "CREATE VIEW raw_readings AS SELECT time FROM raw;";
  sql += "INSERT INTO raw (time, cycles, temperature_c, chips_not_ok) VALUES (";
  sql += std::to_string(kStartMs);
  sql += ", 17, 2150, 0);";
  return sql;
}

TEST_F(HistoryStoreTest, AnOlderHistoryGainsTheNewColumnsAndKeepsItsRows) {
  Sql(path(), OlderHistorySql().c_str());
  testing::internal::CaptureStderr();
  auto store = HistoryStore::Open(path(), 30);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Write(RowAt(1)));
  store.reset();
  const auto rows = HistoryReader(path()).Query(kStartMs, kStartMs + kRowMs, 0);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 2u);
  const size_t temperature = Column("temperature_c");
  // Readings are stored as whole numbers scaled by the column's decimals, so the 2150 inserted by
  // hand must come back divided by that power of ten.
  EXPECT_EQ(rows->rows[0].values[temperature],
            2150 / std::pow(10.0, kHistoryColumns[temperature].decimals()));
  EXPECT_FALSE(rows->rows[0].values[Column("cpu_temperature_c")]);
  for (size_t c = 0; c < kColumnCount; ++c)
    EXPECT_EQ(rows->rows[1].values[c], RowAt(1).values[c]) << kHistoryColumns[c].name;
  // The view for a person at the sqlite3 prompt shows the new columns too.
  Sql(path(), "SELECT cpu_temperature_c, sea_level_pressure_hpa FROM raw_readings;");
  // Selecting from a missing view or column is an error in SQLite, so running the statement is the
  // whole check.
  Sql(path(), "SELECT board_humidity_pct FROM minute_readings;");
}

TEST_F(HistoryStoreTest, AFolderThatCannotHoldItIsOneLineAndNoStore) {
  // SQLite creates a missing file but not a missing folder.
  const std::string missing = folder_ / "no-such-folder/history.sqlite";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(HistoryStore::Open(missing, 30));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind(std::string(program_invocation_short_name) + ": cannot open the history " +
                          missing + ": ",
                      0),
            0u)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

// A child writes rows and reports each one committed on its output; killed at a different row
// each round, the file it leaves opens as a history with every reported row in it.
TEST_F(HistoryStoreTest, EveryCommittedRowSurvivesASigkill) {
  // The first row the next child writes. It carries over between rounds, so all of them extend the
  // same file.
  int64_t next = 0;
  for (int round = 0; round < 12; ++round) {
    const int64_t first = next;
    test::ForkedChild child([&] {
      auto store = HistoryStore::Open(path(), 30);
      // The child leaves with _exit, so it runs none of the exit handlers it inherited from the
      // test process. The different codes tell the failed steps apart.
      if (!store) _exit(4);
      for (int64_t i = first;; ++i) {
        if (!store->Write(RowAt(i))) _exit(5);
        const std::string line = std::to_string(i) + "\n";
        // Sent only after Write has returned, and with no buffer in between, so a line that
        // arrives stands for a finished write.
        if (write(STDOUT_FILENO, line.data(), line.size()) < 0) _exit(6);
      }
    });
    // Kill after a number of rows that changes from round to round, mid-write most likely.
    const int rows = 40 + 97 * round % 300;
    std::string out;
    // The target goes from 40 to 331 lines: round 3 waits for 40 + 291 = 331, round 4 for 40 + 388
    // % 300 = 128.
    while (std::count(out.begin(), out.end(), '\n') < rows) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      ASSERT_EQ(child.read_some(out, deadline), test::ForkedChild::Read::Data) << out;
    }
    kill(child.pid(), SIGKILL);
    std::string rest;
    // Lines sent between the last read and the kill are still in the pipe. Those rows count as
    // reported too, so they are collected before last is worked out.
    while (child.read_some(rest, std::chrono::steady_clock::now() + std::chrono::seconds(60)) ==
           test::ForkedChild::Read::Data) {
    }
    out += rest;
    child.wait();
    int64_t last = -1;
    // Only lines that end in a newline are parsed; a number cut off by the kill is ignored.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      last = std::stoll(out.substr(at, end - at));
    ASSERT_GE(last, first);

    testing::internal::CaptureStderr();
    {
      // The first opening after the kill. Silence on stderr shows that the file was not set aside
      // as damaged.
      auto store = HistoryStore::Open(path(), 30);
      ASSERT_TRUE(store) << "round " << round;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "round " << round;
    HistoryReader reader(path());
    const auto rows_now = reader.Query(kStartMs, kStartMs + (last + 10) * kRowMs, 0);
    ASSERT_TRUE(rows_now);
    std::set<int64_t> times;
    for (const HistoryRow& row : rows_now->rows) times.insert(row.time_ms);
    // Starts at row 0, so rows from earlier rounds are checked again after each new kill.
    for (int64_t i = 0; i <= last; ++i)
      ASSERT_TRUE(times.count(RowAt(i).time_ms)) << "row " << i << " lost in round " << round;
    // The kill can fall between a commit and its report. If 57 was the last row reported but 58 is
    // in the file, the next round starts at 59, since writing 58 again would use the same time
    // twice.
    next = *times.rbegin() > RowAt(last).time_ms ? last + 2 : last + 1;
  }
}

}  // namespace
}  // namespace publisher
