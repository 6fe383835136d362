// The VOC index's sampling interval: the median of the first ten cycle periods, to 10 ms.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "sampling_interval.h"

namespace publisher {
namespace {

constexpr uint64_t kMs = 1'000'000;

struct MedianCase {
  std::string name;
  std::array<uint64_t, kSamplingIntervalPeriods> periods_ns;
  int64_t expected_ms;
};

class RoundedMedian : public testing::TestWithParam<MedianCase> {};

TEST_P(RoundedMedian, IsTheMiddleOfTheSortedPeriodsToTenMs) {
  EXPECT_EQ(RoundedMedianPeriodMs(GetParam().periods_ns), GetParam().expected_ms);
}

// Sorted, the fifth and sixth periods are the ones that count.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundedMedian,
    testing::Values(
        MedianCase{"AllEqual", {1000 * kMs, 1000 * kMs, 1000 * kMs, 1000 * kMs, 1000 * kMs,
                                1000 * kMs, 1000 * kMs, 1000 * kMs, 1000 * kMs, 1000 * kMs},
                   1000},
        // 1.6 s and 1.705 s in the middle: 1.6525 s, to 1.65 s.
        MedianCase{"MeanOfTheMiddleTwo", {900 * kMs, 2000 * kMs, 1600 * kMs, 1100 * kMs, 1705 * kMs,
                                          1800 * kMs, 1000 * kMs, 1900 * kMs, 1200 * kMs, 2100 * kMs},
                   1650},
        // Middle two 593 ms and 594 ms: 593.5 ms, to 590.
        MedianCase{"RoundsDown", {580 * kMs, 593 * kMs, 600 * kMs, 590 * kMs, 594 * kMs, 610 * kMs,
                                  570 * kMs, 596 * kMs, 591 * kMs, 599 * kMs},
                   590},
        // Middle two 595 ms and 595 ms + 1 ns: just above half, to 600.
        MedianCase{"HalfAndAboveRoundUp", {595 * kMs, 595 * kMs + 1, 1, 2, 3, 4, 9000 * kMs,
                                           9000 * kMs, 9000 * kMs, 9000 * kMs},
                   600},
        // Middle two 594.999999 ms and 595 ms: (a + b) / 2 is half a nanosecond below 595 ms.
        MedianCase{"JustBelowHalfRoundsDown", {595 * kMs - 1, 595 * kMs, 1, 2, 3, 4, 9000 * kMs,
                                               9000 * kMs, 9000 * kMs, 9000 * kMs},
                   590},
        // One cycle held up by a slow bus, one cut short: the median ignores both.
        MedianCase{"OutliersIgnored", {1000 * kMs, 1000 * kMs, 1000 * kMs, 60000 * kMs, 1000 * kMs,
                                       1000 * kMs, 3 * kMs, 1000 * kMs, 1000 * kMs, 1010 * kMs},
                   1000},
        MedianCase{"NeverBelowTenMs", {kMs, kMs, kMs, kMs, kMs, kMs, kMs, kMs, kMs, kMs}, 10},
        MedianCase{"HugePeriodsDoNotOverflow",
                   {std::numeric_limits<uint64_t>::max() / 2, std::numeric_limits<uint64_t>::max() / 2,
                    std::numeric_limits<uint64_t>::max() / 2, std::numeric_limits<uint64_t>::max() / 2,
                    std::numeric_limits<uint64_t>::max() / 2, std::numeric_limits<uint64_t>::max() / 2,
                    std::numeric_limits<uint64_t>::max() / 2, std::numeric_limits<uint64_t>::max() / 2,
                    std::numeric_limits<uint64_t>::max() / 2, std::numeric_limits<uint64_t>::max() / 2},
                   9223372036850}),
    [](const testing::TestParamInfo<MedianCase>& info) { return info.param.name; });

constexpr int64_t kStart = 1'700'000'000'000'000'000;  // a wall-clock time in ns

TEST(SamplingInterval, IsUnknownUntilTheTenthPeriodEnds) {
  SamplingInterval interval;
  for (int cycle = 0; cycle <= 10; ++cycle) {
    EXPECT_FALSE(interval.seconds()) << cycle;
    interval.AddCycleStart(kStart + cycle * 1'000'000'000LL + (cycle % 3) * 1'000'000LL);
  }
  ASSERT_TRUE(interval.seconds());
  EXPECT_EQ(*interval.seconds(), 1.0f);
}

TEST(SamplingInterval, IsFixedOnceKnown) {
  SamplingInterval interval;
  int64_t t = kStart;
  for (int cycle = 0; cycle <= 10; ++cycle, t += 590'000'000) interval.AddCycleStart(t);
  for (int cycle = 0; cycle <= 10; ++cycle, t += 10'000'000'000) interval.AddCycleStart(t);
  ASSERT_TRUE(interval.seconds());
  EXPECT_EQ(*interval.seconds(), 0.59f);
}

// A wall clock stepped back gives no period; the cycle after the step measures from it.
TEST(SamplingInterval, AClockSteppedBackEndsNoPeriod) {
  SamplingInterval interval;
  int64_t t = kStart;
  for (int cycle = 0; cycle < 5; ++cycle, t += 2'000'000'000) interval.AddCycleStart(t);
  t -= 3'600'000'000'000;
  for (int cycle = 0; cycle < 6; ++cycle, t += 2'000'000'000) interval.AddCycleStart(t);
  EXPECT_FALSE(interval.seconds());
  interval.AddCycleStart(t);
  ASSERT_TRUE(interval.seconds());
  EXPECT_EQ(*interval.seconds(), 2.0f);
}

}  // namespace
}  // namespace publisher
