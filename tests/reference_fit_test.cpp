// The continuous calibration from a reference thermometer: the fit converges on the board's k and
// offset from samples at changing loads, follows a board whose heating changes, stays sound
// through weeks of one load, and its quality follows its errors.
#include "derived/reference_fit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace publisher {
namespace {

constexpr int kMinutesADay = 24 * 60;

// A board with heating k and the board's own warming, at a room of `room_c`.
struct Board {
  double k;
  double own_c;
  double BoardC(double room_c, double cpu_c) const { return room_c + k * (cpu_c - room_c) + own_c; }
};

// The processor over a day: idle and busy by turns of twenty minutes.
double CpuAt(int minute) { return minute % 40 < 20 ? 45.0 : 75.0; }
// A room that drifts by a degree over the day, and a reading's last digit of noise.
double RoomAt(int minute) { return 21.0 + 0.5 * std::sin(minute / 200.0); }
double NoiseAt(int minute) { return 0.02 * std::sin(minute * 2.3); }

// The room's temperature the fit gives for a board's sample.
double RoomFromFit(const TemperatureCalibration& fit, double board_c, double cpu_c) {
  return (board_c - fit.k * cpu_c) / (1 - fit.k) + fit.offset_c;
}

void Feed(ReferenceFit& fit, const Board& board, int from_minute, int minutes) {
  for (int minute = from_minute; minute < from_minute + minutes; ++minute) {
    const double room = RoomAt(minute);
    fit.Add(board.BoardC(room, CpuAt(minute)) + NoiseAt(minute), CpuAt(minute), room);
  }
}

// The worst error of the fit's room temperature over a day of loads.
double WorstRoomErrorC(const TemperatureCalibration& fit, const Board& board) {
  double worst = 0;
  for (int minute = 0; minute < kMinutesADay; ++minute) {
    const double room = RoomAt(minute);
    worst = std::max(
        worst, std::abs(RoomFromFit(fit, board.BoardC(room, CpuAt(minute)), CpuAt(minute)) - room));
  }
  return worst;
}

TEST(ReferenceFit, ConvergesOnTheBoardFromNothingAtChangingLoads) {
  for (const Board board :
       {Board{0.15, 0.4}, Board{0.25, 0.4}, Board{0.35, -0.3}, Board{0.0, 0.2}}) {
    ReferenceFit fit(std::nullopt);
    Feed(fit, board, 0, 60);
    const std::optional<TemperatureCalibration> result = fit.Fit();
    ASSERT_TRUE(result) << board.k;
    EXPECT_NEAR(result->k, board.k, 2e-3);
    EXPECT_NEAR(result->offset_c, -board.own_c / (1 - board.k), 0.05);
    EXPECT_LT(WorstRoomErrorC(*result, board), 0.05) << board.k;
    // The last half hour's errors are those of the reading's noise.
    EXPECT_LT(*fit.Quality(), 0.1) << board.k;
  }
}

TEST(ReferenceFit, NoFitFromTooFewSamples) {
  ReferenceFit fit(std::nullopt);
  Feed(fit, Board{0.25, 0.4}, 0, 9);
  EXPECT_FALSE(fit.Fit());
  EXPECT_FALSE(fit.Quality());
  Feed(fit, Board{0.25, 0.4}, 9, 1);
  EXPECT_TRUE(fit.Fit());
}

TEST(ReferenceFit, FollowsABoardMovedIntoAWarmerCase) {
  ReferenceFit fit(std::nullopt);
  Feed(fit, Board{0.25, 0.4}, 0, 3 * kMinutesADay);
  const Board in_a_case{0.35, 0.6};
  // The fit remembers about the last 17 hours: four days on, the old board is forgotten.
  Feed(fit, in_a_case, 3 * kMinutesADay, 4 * kMinutesADay);
  EXPECT_LT(WorstRoomErrorC(*fit.Fit(), in_a_case), 0.1);
}

TEST(ReferenceFit, YearsAtOneLoadLeaveTheFitSoundWhenTheLoadChanges) {
  const Board board{0.25, 0.4};
  ReferenceFit fit(std::nullopt);
  // An idle headless Pi in a room held at 21 °C for two years tells the fit only k x + b at that
  // one x.
  constexpr int kTwoYears = 2 * 365 * kMinutesADay;
  for (int minute = 0; minute < kTwoYears; ++minute)
    fit.Add(board.BoardC(21.0, 45.0) + NoiseAt(minute), 45.0, 21.0);
  ASSERT_TRUE(fit.Fit());
  EXPECT_LT(std::abs(RoomFromFit(*fit.Fit(), board.BoardC(21.0, 45.0), 45.0) - 21.0), 0.05);
  // Then it gets work: within a day the fit holds at every load.
  Feed(fit, board, kTwoYears, kMinutesADay);
  ASSERT_TRUE(fit.Fit());
  EXPECT_LT(WorstRoomErrorC(*fit.Fit(), board), 0.1);
}

TEST(ReferenceFit, AStartingCalibrationIsUsedAndJudgedAtOnce) {
  const TemperatureCalibration calibrated{0.25, -0.5, 0.0, 120.0, {}};
  ReferenceFit fit(calibrated);
  ASSERT_TRUE(fit.Fit());
  EXPECT_EQ(fit.Fit()->k, 0.25);
  EXPECT_EQ(fit.Fit()->offset_c, -0.5);
  EXPECT_EQ(fit.Fit()->lag_s, 120.0);
  // A reference that reads 2 °C above the room the calibration gives: the errors say so.
  for (int i = 0; i < 5; ++i) fit.Add(Board{0.25, 0.375}.BoardC(21.0, 45.0), 45.0, 23.0);
  EXPECT_GT(*fit.Quality(), 1.0);
}

}  // namespace
}  // namespace publisher
