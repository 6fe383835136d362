// The calibration file: what it keeps comes back, each kind of file that must not be used is told
// in one line, and a save replaces the file whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "calibration_file.h"

namespace publisher {
namespace {

namespace fs = std::filesystem;

// Files write it in lower case with its leading zero, as 0x0123456789ab.
constexpr uint64_t kSerial = 0x0123456789AB;

// Both sections are filled, and the temperature's four numbers all differ, so a field lost or
// exchanged on the way through the file shows up in the comparison.
Calibration Typical() {
  Calibration calibration;
  calibration.temperature =
      TemperatureCalibration{0.25, -0.4, 0.1, 240.0, {{27.9, 45.0, 21.5}, {35.2, 74.1, 21.4}}};
  calibration.compass = CompassCalibration{{12.5, -30.25, 4.0}, {{{1.1, 0.02, 0}, {0.02, 0.9, 0.01}, {0, 0.01, 1.0}}}};
  return calibration;
}

TEST(CalibrationEncoding, WhatIsSavedComesBackWithEverySection) {
  const CalibrationLoad load = DecodeCalibration(EncodeCalibration(Typical(), kSerial), kSerial);
  // Stops here when decoding failed, since the next line dereferences the optional. The reason is
  // printed with the failure.
  ASSERT_EQ(load.problem, CalibrationProblem::kNone) << load.reason;
  const Calibration& back = *load.calibration;
  ASSERT_TRUE(back.temperature && back.compass);
  // Compared exactly and not within a tolerance: numbers such as -0.4 have no exact binary form,
  // so the encoder must write enough digits to give the same double back.
  EXPECT_EQ(back.temperature->k, 0.25);
  EXPECT_EQ(back.temperature->offset_c, -0.4);
  EXPECT_EQ(back.temperature->residual_c, 0.1);
  EXPECT_EQ(back.temperature->lag_s, 240.0);
  ASSERT_EQ(back.temperature->points.size(), 2u);
  EXPECT_EQ(back.temperature->points[1].board_c, 35.2);
  EXPECT_EQ(back.temperature->points[1].cpu_c, 74.1);
  EXPECT_EQ(back.temperature->points[1].room_c, 21.4);
  EXPECT_EQ(back.compass->hard_iron_ut, Typical().compass->hard_iron_ut);
  EXPECT_EQ(back.compass->soft_iron, Typical().compass->soft_iron);
}

// A section that was never made must come back as an empty optional. Default values in its place
// would look like a real calibration.
TEST(CalibrationEncoding, ASectionNotMadeIsNotThere) {
  Calibration compass_only;
  compass_only.compass = CompassCalibration{};
  const CalibrationLoad load = DecodeCalibration(EncodeCalibration(compass_only, kSerial), kSerial);
  ASSERT_TRUE(load.calibration);
  EXPECT_FALSE(load.calibration->temperature);
  EXPECT_TRUE(load.calibration->compass);
}

// Calibrations saved before the lag was measured have no lag_s: the default lag is theirs.
TEST(CalibrationEncoding, ATemperatureWithoutALagHasTheDefaultOne) {
  // The serial matches and the other temperature fields are present, so the absent lag_s is all
  // that this text tests.
  const CalibrationLoad load = DecodeCalibration(
      R"({"format": 1, "sgp40_serial": "0x0123456789ab", )"
      R"("temperature": {"k": 0.25, "offset_c": -0.5, "residual_c": 0, "points": []}})",
      kSerial);
  ASSERT_EQ(load.problem, CalibrationProblem::kNone) << load.reason;
  EXPECT_EQ(load.calibration->temperature->lag_s, kDefaultThermalLagS);
}

// The reason has no path in front, because decoding sees only the text. Loading from a file puts
// "calibration PATH: " before it.
struct BadFileCase {
  const char* name;
  std::string text;
  CalibrationProblem problem;
  const char* reason;
};

// A section valid in itself, so the cases that use it can be refused only for their serial or
// their version.
const std::string kGoodTemperature =
    R"("temperature": {"k": 0.25, "offset_c": 0, "residual_c": 0, "lag_s": 180, "points": []})";

// Builds the frame that the cases share. The format goes in unquoted, as a number, and the comma
// is written only when there is a rest, so an empty rest still gives valid JSON.
std::string File(const std::string& format, const std::string& serial, const std::string& rest) {
  return "{\"format\": " + format + ", \"sgp40_serial\": \"" + serial + "\"" +
         (rest.empty() ? "" : ", " + rest) + "}";
}

class CalibrationBadFile : public testing::TestWithParam<BadFileCase> {};

TEST_P(CalibrationBadFile, IsNotUsedAndSaysWhyInOneLine) {
  const CalibrationLoad load = DecodeCalibration(GetParam().text, kSerial);
  // A refused file gives no calibration at all, not even the sections that could be read.
  EXPECT_FALSE(load.calibration);
  EXPECT_EQ(load.problem, GetParam().problem);
  EXPECT_EQ(load.reason, GetParam().reason);
}

// The serial that is not canonical has eleven digits. As a number it equals this board's, yet it
// counts as corrupt, because the form with twelve digits is required. A k of exactly 1 is already
// outside the range. A lag_s of 0 is refused, although one left out is replaced by the default.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CalibrationBadFile,
    testing::Values(
        BadFileCase{"AnotherBoards", File("1", "0x0123456789ac", kGoodTemperature),
                    CalibrationProblem::kOtherBoard,
                    "from another board (SGP40 serial 0x0123456789ac, this one 0x0123456789ab)"},
        BadFileCase{"NewerVersion", File("2", "0x0123456789ab", kGoodTemperature),
                    CalibrationProblem::kWrongVersion,
                    "format version 2, this program reads version 1"},
        BadFileCase{"NotJson", "{\"format\": 1, \"sgp40_ser", CalibrationProblem::kCorrupt,
                    "corrupt (not a calibration file)"},
        BadFileCase{"Empty", "", CalibrationProblem::kCorrupt, "corrupt (not a calibration file)"},
        BadFileCase{"NoVersion", R"({"sgp40_serial": "0x0123456789ab"})",
                    CalibrationProblem::kCorrupt, "corrupt (no format version)"},
        BadFileCase{"NoSerial", R"({"format": 1})", CalibrationProblem::kCorrupt,
                    "corrupt (no board serial number)"},
        BadFileCase{"SerialNotCanonical", File("1", "0x123456789ab", ""),
                    CalibrationProblem::kCorrupt, "corrupt (no board serial number)"},
        BadFileCase{"KOfOne",
                    File("1", "0x0123456789ab",
                         R"("temperature": {"k": 1, "offset_c": 0, "residual_c": 0, "points": []})"),
                    CalibrationProblem::kCorrupt, "corrupt (k outside 0 to 1)"},
        BadFileCase{"NoOffset",
                    File("1", "0x0123456789ab",
                         R"("temperature": {"k": 0.2, "residual_c": 0, "points": []})"),
                    CalibrationProblem::kCorrupt, "corrupt (no number \"offset_c\")"},
        BadFileCase{"LagOfNothing",
                    File("1", "0x0123456789ab",
                         R"("temperature": {"k": 0.2, "offset_c": 0, "residual_c": 0, "lag_s": 0, "points": []})"),
                    CalibrationProblem::kCorrupt, "corrupt (lag_s below 1 s)"},
        BadFileCase{"TemperatureNotAnObject", File("1", "0x0123456789ab", R"("temperature": 3)"),
                    CalibrationProblem::kCorrupt, "corrupt (no object \"temperature\")"},
        BadFileCase{"SoftIronTwoRows",
                    File("1", "0x0123456789ab",
                         R"("compass": {"hard_iron_ut": [0, 0, 0], "soft_iron": [[1,0,0],[0,1,0]]})"),
                    CalibrationProblem::kCorrupt, "corrupt (a soft-iron matrix of other than 3 rows)"},
        BadFileCase{"HardIronOfStrings",
                    File("1", "0x0123456789ab",
                         R"("compass": {"hard_iron_ut": ["a", 0, 0], "soft_iron": [[1,0,0],[0,1,0],[0,0,1]]})"),
                    CalibrationProblem::kCorrupt, "corrupt (a vector element that is no number)"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

// Gives each test a folder of its own, so that the files left beside the calibration can be
// counted.
class CalibrationFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "calibration_XXXXXX";
    // mkdtemp writes the name it chose over the six X characters, so it needs the string's own
    // buffer, and the pattern is the real path only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = (folder_ / "calibration").string();
  }
  // Runs after a failed test too, and removes whatever the test left in the folder.
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::string path_;
};

TEST_F(CalibrationFile, AMissingFileIsNotCalibratedYet) {
  const CalibrationLoad load = LoadCalibrationFile(path_, kSerial);
  // A missing file has its own problem value, so a caller can tell a board not calibrated yet from
  // a file that cannot be read.
  EXPECT_EQ(load.problem, CalibrationProblem::kMissing);
  EXPECT_EQ(load.reason, "calibration " + path_ + ": not calibrated yet");
}

TEST_F(CalibrationFile, ASaveReplacesTheFileWholeAndLeavesNothingBeside) {
  std::ofstream(path_) << "old and corrupt";
  // Has the calibration's name with a dot and six characters added, like a temporary file left by
  // an interrupted save. The next save must clear it away.
  std::ofstream(path_ + ".Ab12Cd") << "a save cut short";
  // An empty optional means that the save succeeded; otherwise it holds the reason.
  ASSERT_EQ(SaveCalibrationFile(path_, Typical(), kSerial), std::nullopt);
  const CalibrationLoad load = LoadCalibrationFile(path_, kSerial);
  ASSERT_EQ(load.problem, CalibrationProblem::kNone) << load.reason;
  EXPECT_EQ(load.calibration->temperature->k, 0.25);
  // Counts the folder's entries: only the calibration itself may remain, with neither the old
  // leftover nor a temporary file of this save.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(CalibrationFile, AReasonNamesThePathAndAFailedSaveSaysWhy) {
  // Well formed but with another serial, so the reason comes from the comparison of the boards and
  // not from a parse error.
  std::ofstream(path_) << File("1", "0x0000000000ff", "");
  EXPECT_EQ(LoadCalibrationFile(path_, kSerial).reason,
            "calibration " + path_ +
                ": from another board (SGP40 serial 0x0000000000ff, this one 0x0123456789ab)");
  // The parent folder does not exist, so the save already fails when it creates its temporary
  // file, and the message names that step along with the system's reason.
  const std::string nowhere = (folder_ / "missing" / "calibration").string();
  EXPECT_EQ(SaveCalibrationFile(nowhere, Typical(), kSerial),
            "calibration " + nowhere + ": cannot save (create a temporary file: No such file or directory)");
  // A folder at the path exists but cannot be read as a file, which must give kUnreadable and not
  // kMissing or kCorrupt.
  fs::create_directory(folder_ / "dir");
  EXPECT_EQ(LoadCalibrationFile((folder_ / "dir").string(), kSerial).problem,
            CalibrationProblem::kUnreadable);
}

}  // namespace
}  // namespace publisher
