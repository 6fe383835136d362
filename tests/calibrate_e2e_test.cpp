// `envmon-publish calibrate` on the simulated board: it shows the calibration, adds points read
// from the board, keeps another program version's file and tells each file it cannot use in one
// line, and needs the processor's temperature to calibrate the temperature.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calibration_file.h"
#include "run_publisher.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Each run that checks stderr as a whole expects this line first, ahead of its own message.
constexpr const char* kAllAnswer =
    "envmon-publish-sim: sensors answering: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916\n";

// Reads the bytes unchanged, so that a kept file can be compared exactly. A file that cannot be
// opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test has its own folder and starts without a calibration. The program runs anew for each
// call, so what one run learns reaches the next only through the file at path_.
class Calibrate : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    path_ = folder_ / "calibration";
  }

  test::Run calibrate(std::vector<std::string> arguments,
                      std::map<std::string, std::string> environment = {}) {
    // The subcommand and the path go in front of the test's own arguments. Both parameters are
    // copies, so the caller's values stay as they were.
    arguments.insert(arguments.begin(), {"calibrate", "--calibration", path_});
    environment["ENVMON_SIM_CLOCK"] = "virtual";
    test::PublishOptions options;
    options.arguments = arguments;
    return test::run_publisher(environment, options);
  }
  // This board's serial number, as a first calibration writes it.
  std::string serial() {
    // The serial is known only from a saved file, so this makes a real calibration and leaves its
    // file at path_. A test that wants other contents must write them afterwards.
    const test::Run run = calibrate({"--room-temperature", "21.5"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::string text = read_file(path_);
    const size_t at = text.find("\"0x");
    // Skips the quote and takes 14 characters, "0x" and twelve hexadecimal digits, as in
    // 0x000000000001.
    return text.substr(at + 1, 14);
  }

  test::TempFolder folder_{"calibrate_e2e"};
  std::string path_;
};

TEST_F(Calibrate, ShowsThatNothingIsCalibratedYet) {
  const test::Run run = calibrate({});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out,
            "calibration " + path_ + "\ntemperature: not calibrated\ncompass: not calibrated\n");
  EXPECT_EQ(run.err, kAllAnswer);
  // Showing the state must not create the file.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(Calibrate, EachRunAddsItsPointsAndTheFitUsesThemAll) {
  const test::Run first = calibrate({"--room-temperature", "21.5"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_NE(first.out.find("point 1: board "), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("fit from 1 point: k 0.2"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("saved in " + path_ + "\n"), std::string::npos) << first.out;

  const test::Run second =
      calibrate({"--room-temperature", "21.5", "--with-load", "--minutes", "3"});
  ASSERT_EQ(second.exit_status, 0) << second.err;
  // The run with load brings two points, numbers 2 and 3, so the fit counts three together with
  // the one saved before. The text stops at "k 0.2" to leave the further digits open.
  EXPECT_NE(second.out.find("point 3: board "), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("fit from 3 points: k 0.2"), std::string::npos) << second.out;

  const test::Run shown = calibrate({});
  EXPECT_EQ(shown.exit_status, 0);
  EXPECT_NE(shown.out.find(", 3 points\n"), std::string::npos) << shown.out;
}

// One file that cannot be used, with the message and the fate it must have when a calibration is
// then added.
struct KeptFileCase {
  const char* name;
  std::string text;  // %s: this board's serial
  int status;        // of a calibration that adds a point
  std::string line;  // its one stderr line after the path's "calibration PATH: "
  bool replaced;
};

// Calibrate is already a test fixture, so only the parameter interface is added. TestWithParam
// would bring in a second testing::Test base.
class CalibrateWithAFile : public Calibrate, public testing::WithParamInterface<KeptFileCase> {};

TEST_P(CalibrateWithAFile, TellsWhyItCannotUseItInOneLine) {
  // Must come before the file is written below, because serial() saves a calibration of its own at
  // the same path.
  const std::string this_board = serial();
  const auto with_serial = [&](std::string text) {
    // Replaces the first %s only, and a text without one comes back unchanged.
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, this_board);
    return text;
  };
  const std::string text = with_serial(GetParam().text);
  const std::string line = with_serial(GetParam().line);
  // The temporary stream closes at the end of this statement, so the text is complete on disk
  // before the program runs.
  std::ofstream(path_) << text;

  // Showing fails with status 1 for each kind, even those that a new calibration may replace, and
  // its message has no outcome at the end.
  const test::Run shown = calibrate({});
  EXPECT_EQ(shown.exit_status, 1);
  EXPECT_EQ(shown.err,
            std::string(kAllAnswer) + "envmon-publish: calibration " + path_ + ": " + line + "\n");

  const test::Run added = calibrate({"--room-temperature", "21.5"});
  EXPECT_EQ(added.exit_status, GetParam().status);
  const std::string outcome =
      GetParam().replaced ? "; starting a new calibration" : "; kept as it is";
  EXPECT_EQ(added.err, std::string(kAllAnswer) + "envmon-publish: calibration " + path_ + ": " +
                           line + outcome + "\n");
  if (GetParam().replaced) {
    EXPECT_NE(read_file(path_).find(this_board), std::string::npos);
  } else {
    EXPECT_EQ(read_file(path_), text);
  }
}

// The newer file has no serial at all and is still reported by its version, so the version is
// checked before the serial. The corrupt one has the right serial and fails only at its empty
// temperature section.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CalibrateWithAFile,
    testing::Values(
        KeptFileCase{"AnotherBoards", R"({"format": 1, "sgp40_serial": "0x000000000001"})", 0,
                     "from another board (SGP40 serial 0x000000000001, this one %s)", true},
        KeptFileCase{"Corrupt", "{\"format\": 1, \"sgp40_serial\": \"%s\", \"temperature\": {}}", 0,
                     "corrupt (no number \"k\")", true},
        KeptFileCase{"ANewerVersions", R"({"format": 2, "anything": "else"})", 1,
                     "format version 2, this program reads version 1", false}),
    [](const testing::TestParamInfo<KeptFileCase>& info) { return info.param.name; });

TEST_F(Calibrate, WithoutTheProcessorsTemperatureTheTemperatureCannotBeCalibrated) {
  // A path in the test's own fresh folder where nothing is ever created, so reading the
  // temperature must fail on whatever host runs the test.
  const std::string missing = folder_ / "no-thermal-zone";
  const test::Run run =
      calibrate({"--room-temperature", "21.5"}, {{"ENVMON_SIM_THERMAL_ZONE", missing}});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, std::string(kAllAnswer) +
                         "envmon-publish: cannot read the processor's "
                         "temperature from " +
                         missing + "; its heat on the board cannot be calibrated\n");
  EXPECT_FALSE(fs::exists(path_));
}

}  // namespace
