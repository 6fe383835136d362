// envmon-publish-sim --history on the virtual clock: each row is the mean of its interval's
// records, the file survives the process being killed mid-write, and a file that is not a history
// is moved aside with one line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "history_file.h"
#include "history_row.h"
#include "history_store.h"
#include "publisher_process.h"
#include "run_publisher.h"
#include "temp_folder.h"
#include "timestamp.h"

namespace publisher {
namespace {

using nlohmann::json;

std::map<std::string, std::string> Board(const std::string& stop_after) {
  return {{"ENVMON_SIM_CLOCK", "virtual"},
          {"ENVMON_SIM_SCENE", "room"},
          {"ENVMON_SIM_SEED", "3"},
          {"ENVMON_SIM_STOP_AFTER", stop_after}};
}

// Unix ms of a record's "time" (RFC 3339 with milliseconds, UTC).
int64_t TimeMs(const json& record) {
  const std::string text = record["time"];
  std::tm parts{};
  strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  return static_cast<int64_t>(timegm(&parts)) * 1000 + std::stoi(text.substr(20, 3));
}

// The virtual clock's first day.
constexpr int64_t kVirtualStartMs = 1'704'067'200'000;

std::vector<HistoryRow> RawRows(const std::string& path) {
  HistoryReader reader(path);
  const auto result = reader.Query(kVirtualStartMs, kVirtualStartMs + 3'600'000, 0);
  EXPECT_TRUE(result);
  return result ? result->rows : std::vector<HistoryRow>{};
}

class HistoryE2eTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }
  std::string path() const { return folder_ / "history.sqlite"; }
  test::TempFolder folder_{"history_e2e"};
};

TEST_F(HistoryE2eTest, EachRowIsTheMeanOfItsIntervalsRecords) {
  const test::Run run = test::run_publisher(
      Board("1800"), {.arguments = {"--json", "--history", path(), "--history-interval", "30"},
                      .stdout_path = {},
                      .action = {}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::vector<json> records;
  for (const std::string& line : test::lines_of(run.out)) records.push_back(json::parse(line));
  const std::vector<HistoryRow> rows = RawRows(path());
  // 30 minutes at one row per 30 s, the first row being the first cycle alone.
  ASSERT_GE(rows.size(), 60u);
  ASSERT_LE(rows.size(), 61u);

  size_t next = 0;
  int64_t previous_ms = 0;
  for (const HistoryRow& row : rows) {
    RowMean mean;
    size_t taken = 0;
    for (; next < records.size() && TimeMs(records[next]) <= row.time_ms; ++next, ++taken)
      mean.Add(RowFromRecord(TimeMs(records[next]), records[next]));
    ASSERT_GT(taken, 0u) << "no records before the row of " << row.time_ms;
    const HistoryRow expected = mean.Take();
    EXPECT_EQ(row.time_ms, expected.time_ms);
    EXPECT_EQ(row.cycles, taken);
    if (previous_ms > 0) {
      EXPECT_EQ((row.time_ms - previous_ms + 500) / 1000 / 30, 1) << row.time_ms;
    }
    previous_ms = row.time_ms;
    for (size_t c = 0; c < kColumnCount; ++c) {
      const HistoryColumn& column = kHistoryColumns[c];
      ASSERT_EQ(row.values[c].has_value(), expected.values[c].has_value()) << column.name;
      if (!row.values[c]) continue;
      // The rows average the readings, the records show them rounded: within one last digit.
      double difference = std::fabs(*row.values[c] - *expected.values[c]);
      if (column.angle) difference = std::fmin(difference, 360.0 - difference);
      EXPECT_LE(difference, 1.01 * std::pow(10.0, -column.decimals()))
          << column.name << " at " << row.time_ms;
    }
  }
  // What is left is the interval the stop cut short.
  EXPECT_LT(records.size() - next, 60u);
}

// Killed with SIGKILL while it writes, again and again: each time the file opens as the history it
// was, with no line on stderr, its pages whole and its rows there. (Each run's virtual clock starts
// at the same moment, so its rows replace the last run's.)
TEST_F(HistoryE2eTest, SigkillMidWriteLeavesAHistoryThatOpens) {
  for (int round = 0; round < 8; ++round) {
    {
      // A row every second of board time, about as fast as the writer can go.
      test::PublisherProcess publisher(Board("864000"),
                                       {"--history", path(), "--history-interval", "1"});
      // Until a first row is committed, then a different moment of the writing each round.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline && test::CountRows(path()) < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(3 + 11 * round));
      publisher.Signal(SIGKILL);
      ASSERT_TRUE(publisher.Wait());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto text = [&](const char* sql) {
      sqlite3_stmt* statement = nullptr;
      std::string value;
      if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      sqlite3_finalize(statement);
      return value;
    };
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok") << "round " << round;
    EXPECT_GT(test::CountRows(path()), 0) << "round " << round;
    sqlite3_close(db);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(HistoryStore::Open(path(), 30)) << "round " << round;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "round " << round;
  }
}

TEST_F(HistoryE2eTest, AFileThatIsNotAHistoryIsMovedAsideAndTheRunGoesOn) {
  std::ofstream(path()) << "my shopping list\n";
  const test::Run run = test::run_publisher(
      Board("60"), {.arguments = {"--history", path()}, .stdout_path = {}, .action = {}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The history opens on its own thread: its line and the set-up's come in either order.
  const std::string line = "envmon-publish-sim: " + path() +
                           " is not an envmon history (file is not a database); it is kept as " +
                           path() + ".bad and a new history starts\n";
  const size_t at = run.err.find(line);
  ASSERT_NE(at, std::string::npos) << run.err;
  const std::string rest = run.err.substr(0, at) + run.err.substr(at + line.size());
  EXPECT_NE(rest.find(": sensors answering: "), std::string::npos) << run.err;
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << run.err;
  EXPECT_FALSE(RawRows(path()).empty());
  std::ifstream aside(path() + ".bad");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(aside)), {}), "my shopping list\n");
}

}  // namespace
}  // namespace publisher
