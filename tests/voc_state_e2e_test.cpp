// The VOC index's learning across envmon-publish-sim restarts on the virtual clock: saved once it
// may be, every ten minutes and at exit, restored when the file is this sensor's and recent, and
// a fresh start with one stderr line for any other file.
#include <gtest/gtest.h>


#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_publisher.h"
#include "test_names.h"
#include "voc_runs.h"
#include "voc_state_file.h"

namespace {

using nlohmann::json;

constexpr const char* kAllAnswer =
    "envmon-publish-sim: sensors answering: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916\n";
// Long enough for the learning to be saved: 3 h of samples after the blackout, and some.
constexpr const char* kPastThreeHours = "11700";
constexpr int64_t kMinuteNs = 60 * test::kNsPerSecond;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder of its own for each test's state file.
class VocStateRuns : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "voc_state_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = (folder_ / "voc-state").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  test::Run publish(const std::string& scene, const std::string& stop_after,
                    const std::string& faults = "") {
    return test::run_publisher_to_file(test::voc_board(scene, stop_after, faults),
                                       {"--voc-state", path_});
  }

  // The file as this board's SGP40 reads it at `unix_ns` (lguTimestamp).
  publisher::VocStateLoad load_at(int64_t unix_ns) const {
    return publisher::DecodeVocState(read_file(path_), test::board_sgp40_serial(), unix_ns);
  }
  int64_t saved_at_ns() const {
    return load_at(std::numeric_limits<int64_t>::max()).saved_at_unix_ns;
  }

  // The learning as saved, saved again `ago_ns` before the virtual clock's start, when the next
  // run begins: every run on that clock starts at the same moment.
  void age_to(int64_t ago_ns) {
    const auto load = load_at(saved_at_ns());
    ASSERT_TRUE(load.learning) << load.reason;
    write_file(path_, publisher::EncodeVocState(*load.learning, test::board_sgp40_serial(),
                                                test::kVirtualEpochNs - ago_ns));
  }

  std::filesystem::path folder_;
  std::string path_;
};

TEST_F(VocStateRuns, NothingIsSavedBeforeThreeHoursOfLearning) {
  // 3 h of board time, less the interval's measurement and the blackout: 3 h of learning is not
  // over yet.
  const auto run = publish("still", "10830");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, kAllAnswer);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(VocStateRuns, SavedAtExitAndRestoredAcrossARestartWithoutANewLearningPeriod) {
  const auto first = publish("still", kPastThreeHours);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.err, kAllAnswer);
  const auto first_records = test::records_of(first);
  const int last_index = first_records.back()["voc_index"].get<int>();
  const int64_t stopped_ns =
      test::kVirtualEpochNs + static_cast<int64_t>(std::stoll(kPastThreeHours)) * test::kNsPerSecond;
  EXPECT_GE(saved_at_ns(), stopped_ns);
  EXPECT_LT(saved_at_ns(), stopped_ns + test::kNsPerSecond);
  const auto saved = load_at(saved_at_ns());
  ASSERT_TRUE(saved.learning) << saved.reason;
  // The still scene's signal does not change: the learnt mean is that signal less 20000.
  EXPECT_NEAR(saved.learning->mean, first_records.back()["voc_raw"].get<double>() - 20000.0, 1.0);

  age_to(kMinuteNs);
  const auto second = publish("still", "120");
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.err, kAllAnswer);
  const auto records = test::records_of(second);
  // The blackout still comes; after it the index is where it was, not a new learning's 1.
  const size_t first_at = test::first_index_at(records);
  ASSERT_EQ(first_at, test::kRecordsBeforeTheIndex);
  EXPECT_EQ(records[first_at]["voc_index"], last_index);
  EXPECT_EQ(records.back()["voc_index"], last_index);
  // A restored learning may be saved at once: the exit saved it again.
  EXPECT_GT(saved_at_ns(), test::kVirtualEpochNs);
  EXPECT_TRUE(load_at(test::kVirtualEpochNs + 121 * test::kNsPerSecond).learning);
}

TEST_F(VocStateRuns, SigtermSavesARestoredLearning) {
  ASSERT_EQ(publish("still", kPastThreeHours).exit_status, 0);
  age_to(kMinuteNs);
  // The signal comes some 100 s into the run, once the learning is restored; the stop time lies
  // far beyond it.
  test::PublishOptions term;
  term.arguments = {"--voc-state", path_};
  term.lines_before_action = 170;
  term.action = [](test::ForkedChild& child) { child.signal(SIGTERM); };
  const auto run = test::run_publisher(test::voc_board("still", "300000"), term);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto records = test::records_of(run);
  const int64_t last_record_ns =
      test::kVirtualEpochNs + static_cast<int64_t>(test::board_seconds_of(records.back()) * 1e9);
  EXPECT_GE(saved_at_ns(), last_record_ns);
  EXPECT_LT(saved_at_ns(), last_record_ns + 11 * test::kNsPerSecond);
  EXPECT_LT(saved_at_ns(), test::kVirtualEpochNs + 300000 * test::kNsPerSecond);
}

// A file that cannot be used, from the valid one a long enough run saved.
struct BadFileCase {
  const char* name;
  std::string (*spoil)(const std::string& valid, uint64_t serial);
  const char* told;  // what the stderr line says of the file
};

class VocStateBadFile : public VocStateRuns, public testing::WithParamInterface<BadFileCase> {};

std::string stamped(const std::string& valid, uint64_t serial, int64_t saved_at_ns) {
  const auto load = publisher::DecodeVocState(valid, serial, std::numeric_limits<int64_t>::max());
  const auto learning = publisher::DecodeVocState(valid, serial, load.saved_at_unix_ns).learning;
  return publisher::EncodeVocState(*learning, serial, saved_at_ns);
}

TEST_P(VocStateBadFile, StartsAFreshLearningWithOneLine) {
  ASSERT_EQ(publish("still", kPastThreeHours).exit_status, 0);
  age_to(kMinuteNs);
  write_file(path_, GetParam().spoil(read_file(path_), test::board_sgp40_serial()));
  const auto run = publish("still", "120");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // After the set-up's line, one line naming the file and what is wrong with it.
  const std::string told = "envmon-publish-sim: VOC state " + path_ + ": " + GetParam().told;
  const std::string fresh = "; the VOC index learns afresh\n";
  ASSERT_EQ(run.err.rfind(kAllAnswer, 0), 0u) << run.err;
  const std::string line = run.err.substr(std::string(kAllAnswer).size());
  EXPECT_EQ(line.rfind(told, 0), 0u) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.substr(line.size() - fresh.size()), fresh) << line;
  const auto records = test::records_of(run);
  const size_t first_at = test::first_index_at(records);
  ASSERT_EQ(first_at, test::kRecordsBeforeTheIndex);
  EXPECT_EQ(records[first_at]["voc_index"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, VocStateBadFile,
    testing::Values(
        BadFileCase{"Truncated",
                    [](const std::string& valid, uint64_t) { return valid.substr(0, 20); },
                    "truncated (20 of 34 bytes)"},
        BadFileCase{"WrongVersion",
                    [](const std::string& valid, uint64_t) {
                      std::string spoilt = valid;
                      spoilt[4] = 2;  // the format version, little-endian, after the magic
                      return spoilt;
                    },
                    "format version 2"},
        BadFileCase{"ABitFlipped",
                    [](const std::string& valid, uint64_t) {
                      std::string spoilt = valid;
                      spoilt[24] = static_cast<char>(spoilt[24] ^ 0x10);
                      return spoilt;
                    },
                    "corrupt (checksum mismatch)"},
        BadFileCase{"TooOld",
                    [](const std::string& valid, uint64_t serial) {
                      return stamped(valid, serial, test::kVirtualEpochNs - 11 * kMinuteNs);
                    },
                    "too old"},
        BadFileCase{"FromTheFuture",
                    [](const std::string& valid, uint64_t serial) {
                      return stamped(valid, serial, test::kVirtualEpochNs + 60 * kMinuteNs);
                    },
                    "saved later than now"},
        BadFileCase{"AnotherSensors",
                    [](const std::string& valid, uint64_t serial) {
                      const auto learning =
                          publisher::DecodeVocState(valid, serial, test::kVirtualEpochNs).learning;
                      return publisher::EncodeVocState(*learning, serial ^ 1,
                                                       test::kVirtualEpochNs - kMinuteNs);
                    },
                    "from another sensor"}),
    [](const auto& info) { return test::readable_name(info.param.name); });

TEST_F(VocStateRuns, AMissingFileIsTheUsualFirstStart) {
  const auto run = publish("still", "120");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, kAllAnswer);
  const auto records = test::records_of(run);
  EXPECT_EQ(records[test::first_index_at(records)]["voc_index"], 1);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(VocStateRuns, WithoutTheSerialNumberNoFileIsUsedOrWritten) {
  ASSERT_EQ(publish("still", kPastThreeHours).exit_status, 0);
  age_to(kMinuteNs);
  const std::string before = read_file(path_);
  // The serial number's command word begins 0x36: its write is not acknowledged.
  const auto run = publish("still", kPastThreeHours, "0x59@0x36:fail/1");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string line = "envmon-publish-sim: cannot read the SGP40's serial number; the VOC "
                           "index's learning is not kept in " + path_ + "\n";
  EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
  const auto records = test::records_of(run);
  EXPECT_EQ(records[test::first_index_at(records)]["voc_index"], 1);
  EXPECT_EQ(read_file(path_), before);
}

// A second run whose board clock starts where the first one's stopped, as ENVMON_SIM_START sets
// it, restores the learning from the file as the first saved it.
TEST_F(VocStateRuns, ARunStartingAMinuteAfterTheLastStoppedRestoresItsLearning) {
  const auto first = publish("still", kPastThreeHours);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const int last_index = test::records_of(first).back()["voc_index"].get<int>();
  // 11700 s after 2024-01-01T00:00:00Z is 03:15:00; a minute later:
  auto board = test::voc_board("still", "120");
  board["ENVMON_SIM_START"] = "2024-01-01T03:16:00Z";
  const auto second = test::run_publisher_to_file(board, {"--voc-state", path_});
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.err, kAllAnswer);
  const auto records = test::records_of(second);
  EXPECT_TRUE(records.front()["time"].get<std::string>().starts_with("2024-01-01T03:16:0"))
      << records.front()["time"];
  const size_t first_at = test::first_index_at(records);
  ASSERT_EQ(first_at, test::kRecordsBeforeTheIndex);
  EXPECT_EQ(records[first_at]["voc_index"], last_index);
}

// Paths where the learning cannot be kept: one line at the start, not hours later, and a run
// that goes on without it. A FIFO would have held the start up for ever, the heater on.
struct UnkeptCase {
  const char* name;
  void (*make)(const std::filesystem::path& folder, const std::string& path);
  const char* told;  // after "VOC state PATH: "
};

class VocStateNotKept : public VocStateRuns, public testing::WithParamInterface<UnkeptCase> {};

TEST_P(VocStateNotKept, IsOneLineAtTheStartAndTheRunGoesOn) {
  GetParam().make(folder_, path_);
  test::PublishOptions options;
  options.arguments = {"--voc-state", path_};
  options.wall_limit_seconds = 30.0;  // only a hang reaches it
  const auto run = test::run_publisher(test::voc_board("still", "30"), options);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, kAllAnswer + std::string("envmon-publish-sim: VOC state ") + path_ + ": " +
                         GetParam().told + "; the VOC index's learning is not kept\n");
  EXPECT_FALSE(test::records_of(run).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, VocStateNotKept,
    testing::Values(
        UnkeptCase{"AFifo",
                   [](const std::filesystem::path&, const std::string& path) {
                     ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                   },
                   "not a regular file (a FIFO)"},
        UnkeptCase{"AFolderThatIsAFile",
                   [](const std::filesystem::path& folder, const std::string&) {
                     std::filesystem::remove_all(folder);
                     std::ofstream(folder) << "a file where the folder should be";
                   },
                   "cannot save (create a temporary file: Not a directory)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A save that kill -9 cut short leaves its temporary file; the next start removes it.
TEST_F(VocStateRuns, TheTemporaryFilesOfSavesCutShortGoAtTheStart) {
  std::ofstream(folder_ / "voc-state.Q3xk9Z") << "cut short";
  std::ofstream(folder_ / "voc-state.notes") << "the user's own";
  const auto run = publish("still", "30");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, kAllAnswer);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "voc-state.Q3xk9Z"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "voc-state.notes"));
}

}  // namespace
