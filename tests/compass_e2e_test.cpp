// The publisher's compass on the simulated board held at known headings and tilts: envmon-publish
// on the virtual clock, its JSON lines against the scene's poses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "run_publisher.h"
#include "scene.h"
#include "voc_runs.h"

namespace {

using nlohmann::json;

// The scene's field has 0.8 µT east of its 19.5 µT north: magnetic north lies 2.35° east of true.
const std::string kDeclination = std::to_string(std::atan2(0.8, 19.5) * 180.0 / std::numbers::pi);

struct Held {
  sim::HeldPose truth;
  json record;  // the last record of the pose's hold
};

// One pass through the scene's poses, each with the last record before the board moves on.
std::vector<Held> HeldPoses(std::map<std::string, std::string> board,
                            std::vector<std::string> arguments = {}) {
  const auto& poses = sim::held_poses();
  board.insert({{"ENVMON_SIM_CLOCK", "virtual"},
                {"ENVMON_SIM_SCENE", "headings"},
                {"ENVMON_SIM_STOP_AFTER", std::to_string(poses.size() * sim::kPoseSeconds)}});
  test::PublishOptions options;
  options.arguments = {"--declination", kDeclination};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  const test::Run run = test::run_publisher(board, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::vector<Held> held;
  for (const auto& line : test::lines_of(run.out)) {
    const json record = json::parse(line);
    const double t = test::board_seconds_of(record);
    const auto index = static_cast<size_t>(t / sim::kPoseSeconds);
    if (index >= poses.size() || t - index * sim::kPoseSeconds < sim::kPoseMoveSeconds) continue;
    if (held.size() <= index) held.resize(index + 1);
    held[index] = {poses[index], record};
  }
  EXPECT_EQ(held.size(), poses.size());
  return held;
}

double HeadingError(const json& record, double truth) {
  return std::remainder(record["heading_deg"].get<double>() - truth, 360.0);
}

// Roll and pitch come from the filter's tilt alone, which the field never moves: within 1° with
// or without the board's iron.
void ExpectTheTilt(const Held& pose, const std::string& where) {
  EXPECT_NEAR(pose.record["roll_deg"].get<double>(), pose.truth.roll_deg, 1.0) << where;
  EXPECT_NEAR(pose.record["pitch_deg"].get<double>(), pose.truth.pitch_deg, 1.0) << where;
}

std::string Where(const Held& pose) {
  return "heading " + std::to_string(pose.truth.heading_deg) + ", roll " +
         std::to_string(pose.truth.roll_deg) + ", pitch " + std::to_string(pose.truth.pitch_deg) +
         ": " + pose.record.dump();
}

TEST(CompassEndToEnd, UncalibratedTheBoardsIronTurnsTheHeadingByTensOfDegrees) {
  double worst = 0.0;
  for (const Held& pose : HeldPoses({})) {
    if (pose.record.is_null()) continue;
    worst = std::max(worst, std::fabs(HeadingError(pose.record, pose.truth.heading_deg)));
    ExpectTheTilt(pose, Where(pose));
  }
  EXPECT_GT(worst, 20.0);
}

// Without hard or soft iron the heading is the compass's at every pose: 0 to 360, from true
// north with the declination, tilt-compensated up to 30°.
TEST(CompassEndToEnd, WithoutIronTheHeadingIsTrueAtEveryHeadingAndTilt) {
  const auto held =
      HeldPoses({{"ENVMON_SIM_MAG_OFFSET", "0,0,0"}, {"ENVMON_SIM_MAG_SOFT", "1,1,1,0,0,0"}});
  for (const Held& pose : held) {
    ASSERT_FALSE(pose.record.is_null());
    const double heading = pose.record["heading_deg"].get<double>();
    EXPECT_GE(heading, 0.0);
    EXPECT_LT(heading, 360.0);
    EXPECT_NEAR(HeadingError(pose.record, pose.truth.heading_deg), 0.0, 3.0) << Where(pose);
    ExpectTheTilt(pose, Where(pose));
  }
}

class CompassCalibration : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "compass_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = (folder_ / "calibration").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // `envmon-publish calibrate compass` with the board in `scene`, by default iron.
  test::Run Calibrate(const std::string& scene) {
    test::PublishOptions options;
    options.arguments = {"calibrate", "compass", "--calibration", path_};
    return test::run_publisher({{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_SCENE", scene}},
                               options);
  }

  std::filesystem::path folder_;
  std::string path_;
};

// A minute of turning on the board's default iron, then the headings scene with the calibration:
// the heading within 3° at every held heading and tilt, roll and pitch within 1°.
TEST_F(CompassCalibration, TurningTheBoardCalibratesTheHeading) {
  const test::Run run = Calibrate("turning");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("turn the board slowly through every orientation"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("fit from "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("saved in " + path_ + "\n"), std::string::npos) << run.out;
  // The coverage as it grows.
  EXPECT_NE(run.err.find("envmon-publish: 0 % of the directions seen (1 sample)\n"
                         "envmon-publish: 6 % of the directions seen (2 samples)\n"),
            std::string::npos)
      << run.err;
  // The board's default hard iron, in the chip's axes 24, -38.5, 17 µT, in the accelerometer's.
  EXPECT_NE(run.out.find("hard iron 24.0, 38.5, -17.0 µT"), std::string::npos) << run.out;

  double worst = 0.0;
  for (const Held& pose : HeldPoses({}, {"--calibration", path_})) {
    ASSERT_FALSE(pose.record.is_null());
    const double error = HeadingError(pose.record, pose.truth.heading_deg);
    worst = std::max(worst, std::fabs(error));
    EXPECT_NEAR(error, 0.0, 3.0) << Where(pose);
    ExpectTheTilt(pose, Where(pose));
  }
  std::printf("worst heading error after calibration: %.2f°\n", worst);
}

// A board that lies still, or only turns about the vertical with small tilts, shows too few of
// the directions: the fit is refused with the reason and nothing is saved.
TEST_F(CompassCalibration, TooLittleCoverageIsRefused) {
  for (const char* scene : {"still", "turntable"}) {
    const test::Run run = Calibrate(scene);
    EXPECT_EQ(run.exit_status, 1) << scene;
    EXPECT_NE(run.err.find("compass calibration refused: the samples cover "),
              std::string::npos)
        << scene << ": " << run.err;
    EXPECT_NE(run.err.find("nothing saved"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(path_)) << scene;
  }
}

}  // namespace
