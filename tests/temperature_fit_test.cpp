// The self-heating fit: one point gives k, two or more k and the offset, and points that cannot
// give a k from 0 to 1 give none.
#include <gtest/gtest.h>

#include <vector>

#include "temperature_fit.h"

namespace publisher {
namespace {

// A board with heating k and offset (the room's temperature less what k explains) at a room of
// `room_c` and a processor at `cpu_c`.
TemperaturePoint BoardAt(double k, double offset_c, double room_c, double cpu_c) {
  const double board_c = (1.0 - k) * (room_c - offset_c) + k * cpu_c;
  return {board_c, cpu_c, room_c};
}

struct FitCase {
  const char* name;
  double k;
  double offset_c;
};

class TemperatureFitOfABoard : public testing::TestWithParam<FitCase> {};

TEST_P(TemperatureFitOfABoard, TwoLoadsGiveKAndTheOffsetExactly) {
  const auto [name, k, offset] = GetParam();
  const std::vector<TemperaturePoint> points{BoardAt(k, offset, 21.5, 45.0),
                                             BoardAt(k, offset, 21.3, 74.0)};
  std::string why;
  const auto fit = FitTemperature(points, &why);
  ASSERT_TRUE(fit) << why;
  EXPECT_NEAR(fit->k, k, 1e-9);
  EXPECT_NEAR(fit->offset_c, offset, 1e-9);
  EXPECT_NEAR(fit->residual_c, 0.0, 1e-9);
  EXPECT_EQ(fit->points.size(), 2u);
  EXPECT_NEAR(RoomTemperature(fit->k, fit->offset_c, points[1].board_c, points[1].cpu_c), 21.3, 1e-9);
}

TEST_P(TemperatureFitOfABoard, OnePointGivesKAloneWithoutOffset) {
  const auto [name, k, offset] = GetParam();
  const std::vector<TemperaturePoint> points{BoardAt(k, 0.0, 21.5, 50.0)};
  std::string why;
  const auto fit = FitTemperature(points, &why);
  ASSERT_TRUE(fit) << why;
  EXPECT_NEAR(fit->k, k, 1e-9);
  EXPECT_EQ(fit->offset_c, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Boards, TemperatureFitOfABoard,
                         testing::Values(FitCase{"Unheated", 0.0, 0.0}, FitCase{"Light", 0.1, 0.3},
                                         FitCase{"Typical", 0.25, -0.5}, FitCase{"Hot", 0.45, 1.0}),
                         [](const auto& info) { return info.param.name; });

TEST(TemperatureFit, MorePointsThanUnknownsFitByLeastSquares) {
  // Three points on a line and one 0.3 °C off it: the fit is pulled, the residual tells it.
  std::vector<TemperaturePoint> points{BoardAt(0.25, 0.0, 21.0, 45.0), BoardAt(0.25, 0.0, 21.0, 60.0),
                                       BoardAt(0.25, 0.0, 21.0, 75.0)};
  points.push_back(BoardAt(0.25, 0.0, 21.0, 50.0));
  points.back().room_c += 0.3;
  std::string why;
  const auto fit = FitTemperature(points, &why);
  ASSERT_TRUE(fit) << why;
  EXPECT_NEAR(fit->k, 0.25, 0.01);
  EXPECT_GT(fit->residual_c, 0.05);
  EXPECT_LT(fit->residual_c, 0.3);
}

TEST(TemperatureFit, PointsThatGiveNoKFromZeroToOneAreRefused) {
  struct Refused {
    std::vector<TemperaturePoint> points;
    const char* why;
  };
  const Refused cases[] = {
      {{}, "no points"},
      {{{22.0, 21.5, 21.5}}, "the processor is not warmer than the room"},
      // A board that cools as the processor warms: a heating below zero.
      {{{25.0, 45.0, 26.0}, {24.0, 75.0, 26.0}}, "k would be"},
      // The board heated more than the processor is above the room.
      {{{50.0, 45.0, 21.0}}, "k would be"},
  };
  for (const Refused& c : cases) {
    std::string why;
    EXPECT_FALSE(FitTemperature(c.points, &why));
    EXPECT_TRUE(why.starts_with(c.why)) << why;
  }
}

}  // namespace
}  // namespace publisher
