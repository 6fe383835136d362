// The VOC learning's state file: its layout, each kind of file that must not be used with its one
// line, and the atomic save.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "voc_state_file.h"

namespace publisher {
namespace {

namespace fs = std::filesystem;

// The time ends in odd nanoseconds and both floats have fractions that binary holds exactly, so a
// loader that rounded to seconds or whole numbers would fail the exact comparisons below.
constexpr uint64_t kSerial = 0x0123456789AB;
constexpr int64_t kSavedAt = 1'700'000'000'123'456'789;
constexpr int64_t kSecond = 1'000'000'000;
constexpr VocLearning kLearning{.mean = 10000.5f, .std = 28.625f};

// The same bytes packed by hand: "EVOC", version 1, serial, time, mean, std (little-endian), and
// the zip CRC-32 of the 30 bytes before it.
const std::string kGolden(
    "\x45\x56\x4f\x43\x01\x00\xab\x89\x67\x45\x23\x01\x00\x00\x15\xcd\x85\x3d\xfe\x9c\x97\x17"
    "\x00\x42\x1c\x46\x00\x00\xe5\x41\xe3\xec\x9d\xd7",
    kVocStateFileSize);

// Compares with bytes packed by hand rather than with what the decoder accepts: a field order that
// encoder and decoder both had wrong would survive a round trip, but not this.
TEST(VocStateEncoding, IsTheDocumentedLayout) {
  EXPECT_EQ(EncodeVocState(kLearning, kSerial, kSavedAt), kGolden);
}

class VocStateFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "voc_state_XXXXXX";
    // mkdtemp replaces the six X's in place, so folder_ can be taken from pattern only afterwards.
    // The state file is not created here: a test starts with path_ missing.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = (folder_ / "voc-state").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before a test loads it. Opening also truncates, so nothing of an earlier, longer file remains.
  void Write(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
  // Folders are listed too, one level deep. The iteration order is unspecified, so a test that
  // expects several names must sort them first.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    return names;
  }
  std::string Prefix() const { return "VOC state " + path_ + ": "; }

  fs::path folder_;
  std::string path_;
};

struct BadFileCase {
  std::string name;
  std::function<std::string()> bytes;
  // The sensor and the time the loader is told, not those in the file: OtherSensor and the age
  // cases keep the golden bytes and change only these.
  uint64_t serial;
  int64_t now;
  VocStateProblem problem;
  std::string reason;
};

// Leaves the stored CRC-32 as it was, so the checksum no longer fits. Offsets follow the layout:
// magic at 0, version 4, serial 6, time 14, mean 22, std 26, checksum 30. WithByte(24, '\x5c')
// thus turns the mean's third byte from 0x1c into 0x5c, a single bit.
std::string WithByte(size_t at, char value) {
  std::string bytes = kGolden;
  bytes[at] = value;
  return bytes;
}

class VocStateBadFile : public VocStateFile, public testing::WithParamInterface<BadFileCase> {};

TEST_P(VocStateBadFile, IsNotUsedAndSaysWhyInOneLine) {
  const BadFileCase& c = GetParam();
  Write(c.bytes());
  const VocStateLoad load = LoadVocStateFile(path_, c.serial, c.now);
  EXPECT_FALSE(load.learning);
  EXPECT_EQ(load.problem, c.problem);
  // The line is compared whole, path prefix included, so a message reworded in the loader has to
  // be changed in the table as well.
  EXPECT_EQ(load.reason, Prefix() + c.reason);
}

// Half of the 600 s limit, so a case that uses it is refused for its bytes or its serial and not
// for its age.
const int64_t kFresh = kSavedAt + 300 * kSecond;

// The cases also fix which check speaks first. A short file is truncated only if what there is
// fits the magic: "EV" is truncated, "EV0" is corrupt. NewerVersion keeps the old checksum and yet
// must name the version, so that check comes before the checksum. The out-of-range learnings go
// through EncodeVocState and carry a fitting checksum, which leaves the range check to refuse
// them. FromTheFuture is one nanosecond early: there is no tolerance.
INSTANTIATE_TEST_SUITE_P(
    Cases, VocStateBadFile,
    testing::Values(
        BadFileCase{"Empty", [] { return std::string(); }, kSerial, kFresh,
                    VocStateProblem::kTruncated, "truncated (0 of 34 bytes)"},
        BadFileCase{"CutInTheMagic", [] { return kGolden.substr(0, 2); }, kSerial, kFresh,
                    VocStateProblem::kTruncated, "truncated (2 of 34 bytes)"},
        BadFileCase{"CutInTheVersion", [] { return kGolden.substr(0, 5); }, kSerial, kFresh,
                    VocStateProblem::kTruncated, "truncated (5 of 34 bytes)"},
        BadFileCase{"CutInTheChecksum", [] { return kGolden.substr(0, 33); }, kSerial, kFresh,
                    VocStateProblem::kTruncated, "truncated (33 of 34 bytes)"},
        BadFileCase{"TrailingBytes", [] { return kGolden + "\n"; }, kSerial, kFresh,
                    VocStateProblem::kCorrupt, "corrupt (35 bytes, expected 34)"},
        BadFileCase{"SomethingElse", [] { return std::string("mean=10000\n"); }, kSerial, kFresh,
                    VocStateProblem::kCorrupt, "corrupt (not a VOC state file)"},
        BadFileCase{"ShortAndSomethingElse", [] { return std::string("EV0"); }, kSerial, kFresh,
                    VocStateProblem::kCorrupt, "corrupt (not a VOC state file)"},
        BadFileCase{"FlippedBitInTheMean", [] { return WithByte(24, '\x5c'); }, kSerial, kFresh,
                    VocStateProblem::kCorrupt, "corrupt (checksum mismatch)"},
        BadFileCase{"FlippedBitInTheTime", [] { return WithByte(14, '\x14'); }, kSerial, kFresh,
                    VocStateProblem::kCorrupt, "corrupt (checksum mismatch)"},
        BadFileCase{"FlippedBitInTheChecksum", [] { return WithByte(33, '\xd6'); }, kSerial,
                    kFresh, VocStateProblem::kCorrupt, "corrupt (checksum mismatch)"},
        BadFileCase{"NotANumber",
                    [] { return EncodeVocState({.mean = NAN, .std = 28.0f}, kSerial, kSavedAt); },
                    kSerial, kFresh, VocStateProblem::kCorrupt,
                    "corrupt (learnt mean nan and std 28 are out of range)"},
        BadFileCase{"NoSpread",
                    [] { return EncodeVocState({.mean = 9000.0f, .std = 0.0f}, kSerial, kSavedAt); },
                    kSerial, kFresh, VocStateProblem::kCorrupt,
                    "corrupt (learnt mean 9000 and std 0 are out of range)"},
        BadFileCase{"MeanBeyondTheRawRange",
                    [] { return EncodeVocState({.mean = 4.0e4f, .std = 30.0f}, kSerial, kSavedAt); },
                    kSerial, kFresh, VocStateProblem::kCorrupt,
                    "corrupt (learnt mean 40000 and std 30 are out of range)"},
        BadFileCase{"NewerVersion", [] { return WithByte(4, '\x02'); }, kSerial, kFresh,
                    VocStateProblem::kWrongVersion, "format version 2, this program reads version 1"},
        BadFileCase{"OtherSensor", [] { return kGolden; }, kSerial + 1, kFresh,
                    VocStateProblem::kOtherSensor,
                    "from another sensor (serial 0x0123456789ab, this one 0x0123456789ac)"},
        BadFileCase{"TooOld", [] { return kGolden; }, kSerial, kSavedAt + 601 * kSecond,
                    VocStateProblem::kTooOld, "too old (saved 601 s ago, at most 600 s)"},
        BadFileCase{"TooOldByAWholeSecondAndABit", [] { return kGolden; }, kSerial,
                    kSavedAt + 601 * kSecond + kSecond / 2, VocStateProblem::kTooOld,
                    "too old (saved 601 s ago, at most 600 s)"},
        BadFileCase{"DaysOld", [] { return kGolden; }, kSerial, kSavedAt + 3 * 86400 * kSecond,
                    VocStateProblem::kTooOld, "too old (saved 259200 s ago, at most 600 s)"},
        BadFileCase{"FromTheFuture", [] { return kGolden; }, kSerial, kSavedAt - 1,
                    VocStateProblem::kFromTheFuture, "saved later than now (the clock went back)"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

TEST_F(VocStateFile, AMissingFileIsTheQuietFirstStart) {
  // Nothing has been written since SetUp. A missing file has a problem value of its own, so a
  // caller can tell a first start from a file that is there but cannot be read.
  const VocStateLoad load = LoadVocStateFile(path_, kSerial, kFresh);
  EXPECT_FALSE(load.learning);
  EXPECT_EQ(load.problem, VocStateProblem::kMissing);
  EXPECT_EQ(load.reason, Prefix() + "none saved yet");
}

TEST_F(VocStateFile, OnlyARegularFileIsReadAndAFifoDoesNotWait) {
  fs::create_directory(path_);
  VocStateLoad load = LoadVocStateFile(path_, kSerial, kFresh);
  EXPECT_FALSE(load.learning);
  EXPECT_EQ(load.problem, VocStateProblem::kUnreadable);
  EXPECT_EQ(load.reason, Prefix() + "not a regular file (a directory)");
  fs::remove(path_);
  // The name had to be freed first, since mkfifo fails on an existing one. This FIFO has no
  // writer, and a plain blocking open for reading would wait for one, so a loader that opened it
  // that way would hang here.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  load = LoadVocStateFile(path_, kSerial, kFresh);
  EXPECT_EQ(load.problem, VocStateProblem::kUnreadable);
  EXPECT_EQ(load.reason, Prefix() + "not a regular file (a FIFO)");
  EXPECT_EQ(PrepareVocStateFile(path_), Prefix() + "not a regular file (a FIFO)");
}

// The age is told in whole seconds and checked in them: 600.9 s is "600 s", within the limit.
TEST_F(VocStateFile, AFileUpToTenMinutesOldIsUsedBitForBit) {
  // Ages of 0 s, exactly 600 s and one nanosecond short of 601 s. The last still counts as 600
  // whole seconds and passes; one nanosecond more gives 601, the TooOld case above.
  for (const int64_t now : {kSavedAt, kSavedAt + 600 * kSecond, kSavedAt + 601 * kSecond - 1}) {
    Write(kGolden);
    const VocStateLoad load = LoadVocStateFile(path_, kSerial, now);
    ASSERT_TRUE(load.learning) << load.reason;
    EXPECT_EQ(load.problem, VocStateProblem::kNone);
    EXPECT_EQ(load.reason, "");
    EXPECT_EQ(load.learning->mean, kLearning.mean);
    EXPECT_EQ(load.learning->std, kLearning.std);
    EXPECT_EQ(load.saved_at_unix_ns, kSavedAt);
  }
}

TEST_F(VocStateFile, SavedStateLoadsBackAndLeavesOnlyTheFile) {
  // These are 41 bytes against the 34 of a state file: a save that wrote over the old file in
  // place without cutting it would leave seven old bytes at the end, and the comparison with
  // kGolden would show them.
  Write("an older, longer state file than this one");
  ASSERT_EQ(SaveVocStateFile(path_, kLearning, kSerial, kSavedAt), std::nullopt);
  EXPECT_EQ(Entries(), std::vector<std::string>{"voc-state"});
  std::ifstream in(path_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kGolden);
  const VocStateLoad load = LoadVocStateFile(path_, kSerial, kFresh);
  ASSERT_TRUE(load.learning) << load.reason;
  EXPECT_EQ(load.learning->mean, kLearning.mean);
}

TEST_F(VocStateFile, SavingBesideARelativePathWorks) {
  const fs::path before = fs::current_path();
  fs::current_path(folder_);
  // A bare name has an empty parent path, so the save must take that to mean the current folder
  // when it places its temporary file.
  const auto failure = SaveVocStateFile("voc-state", kLearning, kSerial, kSavedAt);
  // The current folder belongs to the whole process, so it is put back before anything is checked
  // and before TearDown removes the folder.
  fs::current_path(before);
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_TRUE(LoadVocStateFile(path_, kSerial, kFresh).learning);
}

TEST_F(VocStateFile, AFailedSaveSaysWhyAndLeavesNoTemporaryFile) {
  const std::string missing = (folder_ / "gone" / "voc-state").string();
  EXPECT_EQ(SaveVocStateFile(missing, kLearning, kSerial, kSavedAt),
            "VOC state " + missing +
                ": cannot save (create a temporary file: No such file or directory)");

  // A folder in the way: the rename fails, the temporary file goes, the folder stays.
  fs::create_directory(path_);
  std::ofstream(fs::path(path_) / "inside") << "x";
  EXPECT_EQ(SaveVocStateFile(path_, kLearning, kSerial, kSavedAt),
            Prefix() + "cannot save (rename: Is a directory)");
  EXPECT_EQ(Entries(), std::vector<std::string>{"voc-state"});
}

// What a save killed between its temporary file and the rename leaves behind goes at the next
// start; nothing else in the folder does.
TEST_F(VocStateFile, PreparingRemovesCutShortSavesOfThisFileAlone) {
  // A temporary name is the state file's name, a dot and six letters or digits. Each of these
  // misses in one way: another file's name, five characters, seven, a hyphen, three characters.
  const std::vector<std::string> kept = {"other.Ab12Cd", "voc-state.Ab12C", "voc-state.Ab12Cde",
                                         "voc-state.Ab-2Cd", "voc-state.old"};
  for (const auto& name : kept) std::ofstream(folder_ / name) << "x";
  for (const char* name : {"voc-state.Ab12Cd", "voc-state.zzZZ09"})
    std::ofstream(folder_ / name) << "cut short";
  // Fits the pattern but is a folder, so it must stay.
  fs::create_directory(folder_ / "voc-state.XyZ987");
  Write(kGolden);
  EXPECT_EQ(PrepareVocStateFile(path_), std::nullopt);
  std::vector<std::string> entries = Entries();
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"voc-state", "voc-state.XyZ987"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
}

TEST_F(VocStateFile, PreparingFindsAFolderWhereNothingCanBeSaved) {
  const std::string missing = (folder_ / "gone" / "voc-state").string();
  // Preparing tries out a temporary file, so a folder that cannot take one is reported at the
  // start, in the same words a save would use.
  EXPECT_EQ(PrepareVocStateFile(missing),
            "VOC state " + missing +
                ": cannot save (create a temporary file: No such file or directory)");
  std::ofstream(folder_ / "a-file") << "x";
  const std::string under_a_file = (folder_ / "a-file" / "voc-state").string();
  EXPECT_EQ(PrepareVocStateFile(under_a_file),
            "VOC state " + under_a_file + ": cannot save (create a temporary file: Not a directory)");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a-file"});
}

}  // namespace
}  // namespace publisher
