// The VOC index core, against values worked out by hand from the algorithm's description: the
// blackout, the first samples, a settling baseline, the index following the raw signal, invalid
// raw values, and saving and restoring the learning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "voc_index.h"

namespace publisher {
namespace {

constexpr int32_t kBaseline = 30000;

std::vector<int32_t> Feed(VocIndexState& state, int32_t raw, int samples) {
  std::vector<int32_t> out;
  for (int i = 0; i < samples; ++i) out.push_back(VocIndexProcess(state, raw));
  return out;
}

int SamplesIn(double seconds, float dt) { return static_cast<int>(seconds / dt + 0.5); }

std::string IntervalName(float dt) {
  std::string name = std::to_string(static_cast<int>(dt * 100.0f + 0.5f));
  return "Dt" + name + "cs";
}

// ---- the first samples: blackout, then the seeded lowpass ----------------------------------------

struct FirstSamplesCase {
  std::string name;
  float dt;
  int32_t raw;  // every sample
  int blackout_samples;
  std::vector<int32_t> after_blackout;
};

class VocFirstSamples : public testing::TestWithParam<FirstSamplesCase> {};

// The blackout counts samples whose clock (a float sum of dt) is at most 45 before the addition.
// After it, a usual raw value meets mean 0 and std 50: the sigmoid gives 0, the index is clamped to
// 0.5 and rounds to 1; from then on the raw value equals the learnt mean, the sigmoid gives
// 500 / (1 + e^(0.0065 * 213)) = 100.14 and the lowpass climbs toward it. An invalid raw value
// leaves s at 0: m = -0, sigmoid 100.14 seeds the lowpass, output 100. A raw value of 1 after the
// clamp to 20001 (s = 1) gives m = -230 / 270, sigmoid 99.70, output 100.
TEST_P(VocFirstSamples, GiveTheWorkedOutIndices) {
  const FirstSamplesCase& c = GetParam();
  VocIndexState state = VocIndexInit(c.dt);
  const std::vector<int32_t> blackout = Feed(state, c.raw, c.blackout_samples);
  EXPECT_EQ(blackout, std::vector<int32_t>(c.blackout_samples, kVocIndexNotAvailable));
  EXPECT_EQ(Feed(state, c.raw, static_cast<int>(c.after_blackout.size())), c.after_blackout);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VocFirstSamples,
    testing::Values(
        FirstSamplesCase{"Baseline1s", 1.0f, kBaseline, 46, {1, 1, 1, 3, 6, 9}},
        FirstSamplesCase{"Baseline10s", 10.0f, kBaseline, 5, {1, 32, 55, 70, 80, 87}},
        FirstSamplesCase{"Baseline059s", 0.59f, kBaseline, 77, {1, 1, 1, 1, 2, 3}},
        FirstSamplesCase{"Zero", 1.0f, 0, 46, {100, 100, 100}},
        FirstSamplesCase{"Negative", 1.0f, -1, 46, {100, 100, 100}},
        FirstSamplesCase{"Int32Min", 1.0f, std::numeric_limits<int32_t>::min(), 46, {100, 100}},
        FirstSamplesCase{"AtTheTopLimit", 1.0f, 65000, 46, {100, 100, 100}},
        FirstSamplesCase{"FullScale", 1.0f, 65535, 46, {100, 100, 100}},
        FirstSamplesCase{"Int32Max", 1.0f, std::numeric_limits<int32_t>::max(), 46, {100, 100}},
        FirstSamplesCase{"LowestValidClampedToOneTick", 1.0f, 1, 46, {100, 100, 100}},
        FirstSamplesCase{"HighestValidClamped", 1.0f, 64999, 46, {1, 1, 1, 3, 6, 9}}),
    [](const testing::TestParamInfo<FirstSamplesCase>& info) { return info.param.name; });

TEST(VocBlackout, DropsEvenValidValuesAndLearnsNothing) {
  VocIndexState state = VocIndexInit(1.0f);
  Feed(state, kBaseline, 46);
  EXPECT_EQ(state.s, 0.0f);
  EXPECT_FALSE(state.est_ready);
  EXPECT_FALSE(state.lp_ready);
  EXPECT_EQ(state.t_blk, 46.0f);
}

// ---- out-of-range values later on ----------------------------------------------------------------

TEST(VocOutOfRange, LaterValuesRepeatTheLastAcceptedOne) {
  VocIndexState with_gaps = VocIndexInit(1.0f);
  VocIndexState repeated = VocIndexInit(1.0f);
  const int32_t invalid[] = {0, -7, 65000, 65535, std::numeric_limits<int32_t>::max()};
  int32_t last = kBaseline;
  for (int i = 0; i < 4000; ++i) {
    const bool gap = i > 60 && i % 7 == 0;
    if (!gap) last = kBaseline + (i % 13) * 40 - (i / 500) * 90;
    const int32_t a = VocIndexProcess(with_gaps, gap ? invalid[i % 5] : last);
    const int32_t b = VocIndexProcess(repeated, last);
    ASSERT_EQ(a, b) << "sample " << i;
  }
}

// The first valid value after invalid ones is judged against mean 0 and std 50 (sigmoid 0), which
// moves the slowly seeded lowpass only from 100.14 to 99.67: still 100.
TEST(VocOutOfRange, AFirstValidValueAfterInvalidOnesBarelyMovesTheIndex) {
  VocIndexState state = VocIndexInit(1.0f);
  Feed(state, 0, 48);
  EXPECT_EQ(Feed(state, kBaseline, 5), std::vector<int32_t>(5, 100));
}

// ---- the learning of the spread ------------------------------------------------------------------

// On a constant signal d is 0, so each estimator step multiplies the std by sqrt(1 - gv / 64):
// gv is the long-term gamma plus the initial one weighted by the bump between the two switches
// (45 and 87 min), giving 48.97 after 30 min, 40.47 after 1 h, 28.62 after 2 h and 26.33 after 4 h
// of learning clock (26.35 at 10 s). The learning clock starts one sample after the blackout.
struct SpreadCase {
  float dt;
  int learning_seconds;
  float expected_std;
};

class VocSpread : public testing::TestWithParam<SpreadCase> {};

TEST_P(VocSpread, ShrinksOnAConstantSignalAsTheVarianceLearningSays) {
  const SpreadCase& c = GetParam();
  VocIndexState state = VocIndexInit(c.dt);
  const int blackout_and_first = c.dt == 1.0f ? 47 : 6;
  Feed(state, kBaseline, blackout_and_first + SamplesIn(c.learning_seconds, c.dt));
  EXPECT_EQ(state.t_gamma, static_cast<float>(c.learning_seconds));
  EXPECT_NEAR(state.std, c.expected_std, 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Cases, VocSpread,
                         testing::Values(SpreadCase{1.0f, 1800, 48.969f},
                                         SpreadCase{1.0f, 3600, 40.476f},
                                         SpreadCase{1.0f, 7200, 28.616f},
                                         SpreadCase{1.0f, 14400, 26.328f},
                                         SpreadCase{10.0f, 3600, 40.457f},
                                         SpreadCase{10.0f, 14400, 26.354f}),
                         [](const testing::TestParamInfo<SpreadCase>& info) {
                           return IntervalName(info.param.dt) + "After" +
                                  std::to_string(info.param.learning_seconds) + "s";
                         });

// In the first minutes the mean learns with a time constant of about 21 samples (gm / 8 / 64 =
// 0.048 per step), so a step is taken in as the new normal: the index rises on it, then falls back,
// and after 15 minutes is within a point of 100 again.
TEST(VocEarlyLearning, AStepInTheFirstMinutesBecomesTheNewNormal) {
  VocIndexState state = VocIndexInit(1.0f);
  Feed(state, kBaseline, 46 + 300);
  const std::vector<int32_t> after = Feed(state, kBaseline - 100, 900);
  EXPECT_GT(*std::max_element(after.begin(), after.end()), 101);
  EXPECT_NEAR(after.back(), 100, 1);
}

// 5 min in, the mean's gamma is the initial one, 512 * 1 / 21, and each step moves the learnt mean
// by gm / 8 * d = (u - mean) / 21: after one sample of a 100-tick drop by 4.762, after 21 by
// 100 * (1 - (20 / 21)^21) = 64.11.
TEST(VocEarlyLearning, TheMeanFollowsAStepWithTheInitialGamma) {
  VocIndexState state = VocIndexInit(1.0f);
  Feed(state, kBaseline, 46 + 300);
  const float before = VocIndexLearning(state).mean;
  ASSERT_EQ(before, 10000.0f);
  VocIndexProcess(state, kBaseline - 100);
  EXPECT_NEAR(VocIndexLearning(state).mean, before - 4.762f, 0.002f);
  Feed(state, kBaseline - 100, 20);
  EXPECT_NEAR(VocIndexLearning(state).mean, before - 64.11f, 0.01f);
}

// ---- the index over hours, at several sampling intervals -----------------------------------------

class VocOverTime : public testing::TestWithParam<float> {
 protected:
  float dt() const { return GetParam(); }
  VocIndexState state_ = VocIndexInit(GetParam());
};

// The MOX value stays exactly -0 on a constant raw signal, so the lowpass climbs monotonically to
// 100.14 without overshoot; it is past 99.5 after about 110 s of clock time at any interval.
TEST_P(VocOverTime, ASteadyBaselineSettlesAt100AndStays) {
  int32_t previous = 0;
  const int samples = SamplesIn(12 * 3600.0, dt());
  const int settled_by = SamplesIn(45.0 + 300.0, dt());
  for (int i = 0; i < samples; ++i) {
    const int32_t index = VocIndexProcess(state_, kBaseline);
    ASSERT_GE(index, previous) << "sample " << i;
    ASSERT_LE(index, 100) << "sample " << i;
    if (i >= settled_by) {
      ASSERT_EQ(index, 100) << "sample " << i;
    }
    previous = index;
  }
}

// After 2 h on a constant baseline the learnt std is 28.6 (the variance learning only shrinks it
// while the signal does not move). A step of 100 ticks gives m = 100 / 248.6 * 230 = 92.5 and a
// sigmoid of 156.8 (down: more VOCs) or 60.3 (up); in the next 30 min the 12 h mean learning takes
// 4 % of the step back, m = 88.8: 153.9 or 61.7, which the lowpass has reached by then.
struct StepCase {
  std::string name;
  int32_t step;
  int32_t expected_after_30_min;
};

class VocStep : public testing::TestWithParam<std::tuple<float, StepCase>> {};

TEST_P(VocStep, TheIndexFollowsTheRawSignalTheOtherWay) {
  const auto& [dt, c] = GetParam();
  VocIndexState state = VocIndexInit(dt);
  const std::vector<int32_t> before = Feed(state, kBaseline, SamplesIn(2 * 3600.0, dt));
  ASSERT_EQ(before.back(), 100);
  const std::vector<int32_t> after = Feed(state, kBaseline + c.step, SamplesIn(1800.0, dt));
  EXPECT_NEAR(after.back(), c.expected_after_30_min, 2);
  for (size_t i = 0; i < after.size(); ++i) {
    if (c.step < 0) {
      ASSERT_GE(after[i], 100) << "sample " << i;
    } else {
      ASSERT_LE(after[i], 100) << "sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VocStep,
    testing::Combine(testing::Values(1.0f, 10.0f, 0.59f),
                     testing::Values(StepCase{"DropRaises", -100, 154},
                                     StepCase{"RiseLowers", 100, 62})),
    [](const testing::TestParamInfo<std::tuple<float, StepCase>>& info) {
      return std::get<1>(info.param).name + IntervalName(std::get<0>(info.param));
    });

INSTANTIATE_TEST_SUITE_P(Intervals, VocOverTime, testing::Values(1.0f, 10.0f, 0.59f),
                         [](const testing::TestParamInfo<float>& info) {
                           return IntervalName(info.param);
                         });

// ---- saving and restoring the learning -----------------------------------------------------------

// Sample 47 is the estimator's first (it only takes the offset); from sample 48 on the learning
// clock advances by dt, so it reaches 3 h (10800 s) at sample 10847 at 1 s and 1086 at 10 s.
TEST(VocSave, IsAllowedAfterThreeHoursOfLearning) {
  struct Case {
    float dt;
    int first_allowed;
  };
  for (const Case c : {Case{1.0f, 10847}, Case{10.0f, 1086}}) {
    VocIndexState state = VocIndexInit(c.dt);
    Feed(state, kBaseline, c.first_allowed - 1);
    EXPECT_FALSE(VocIndexMaySave(state)) << c.dt;
    VocIndexProcess(state, kBaseline);
    EXPECT_TRUE(VocIndexMaySave(state)) << c.dt;
  }
}

TEST(VocSave, TheLearningIsTheLearntMeanAndStd) {
  VocIndexState state = VocIndexInit(1.0f);
  Feed(state, kBaseline, 4 * 3600);
  const VocLearning learning = VocIndexLearning(state);
  EXPECT_EQ(learning.mean, static_cast<float>(kBaseline - 20000));
  EXPECT_EQ(learning.mean, state.offset + state.mean);
  EXPECT_EQ(learning.std, state.std);
  EXPECT_LT(learning.std, 50.0f);
}

class VocRestore : public testing::Test {
 protected:
  void SetUp() override {
    Feed(running_, kBaseline, 4 * 3600);
    VocIndexRestore(restored_, VocIndexLearning(running_));
  }
  VocIndexState running_ = VocIndexInit(1.0f);
  VocIndexState restored_ = VocIndexInit(1.0f);
  VocIndexState fresh_ = VocIndexInit(1.0f);
};

TEST_F(VocRestore, MaySaveAgainAtOnce) { EXPECT_TRUE(VocIndexMaySave(restored_)); }

// The blackout still happens; after it the lowpass is seeded at the learnt mean (100), where a
// fresh start gives 1 and climbs.
TEST_F(VocRestore, KeepsTheBlackoutThenStartsAt100) {
  EXPECT_EQ(Feed(restored_, kBaseline, 46), std::vector<int32_t>(46, kVocIndexNotAvailable));
  EXPECT_EQ(Feed(restored_, kBaseline, 3), std::vector<int32_t>(3, 100));
  Feed(fresh_, kBaseline, 46);
  EXPECT_EQ(VocIndexProcess(fresh_, kBaseline), 1);
}

// An invalid raw value right after the blackout repeats the learnt mean, not a raw 0 (which would be
// far below it: index 500).
TEST_F(VocRestore, AnInvalidValueRightAfterTheBlackoutRepeatsTheLearntMean) {
  Feed(restored_, kBaseline, 46);
  EXPECT_EQ(Feed(restored_, 0, 3), std::vector<int32_t>(3, 100));
}

// Across the restart, a 100-tick drop gives what the uninterrupted run gives, to the index point;
// a fresh start learns the new level within minutes instead and falls back toward 100.
TEST_F(VocRestore, ContinuesWhereTheRunningStateWasWithoutANewLearningPeriod) {
  Feed(restored_, kBaseline, 60);
  Feed(running_, kBaseline, 60);
  Feed(fresh_, kBaseline, 60);
  for (int i = 0; i < 1800; ++i) {
    const int32_t continued = VocIndexProcess(restored_, kBaseline - 100);
    ASSERT_NEAR(continued, VocIndexProcess(running_, kBaseline - 100), 1) << "sample " << i;
    const int32_t relearnt = VocIndexProcess(fresh_, kBaseline - 100);
    if (i == 1799) {
      EXPECT_NEAR(continued, 154, 2);
      EXPECT_LT(relearnt, 130);
    }
  }
}

}  // namespace
}  // namespace publisher
