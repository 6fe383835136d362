#include "sampling_interval.h"

#include <algorithm>

namespace publisher {
namespace {

constexpr uint64_t kNsPerRoundingStep = 10'000'000;  // 10 ms

}  // namespace

int64_t RoundedMedianPeriodMs(std::array<uint64_t, kSamplingIntervalPeriods> periods_ns) {
  std::sort(periods_ns.begin(), periods_ns.end());
  constexpr int kUpperMiddle = kSamplingIntervalPeriods / 2;
  // (a + b) / 2 rounded to a multiple of 10 ms in integers, with no half nanosecond lost. Periods
  // are differences of signed 64-bit timestamps, so their sum fits in 64 unsigned bits.
  const uint64_t twice_median = periods_ns[kUpperMiddle - 1] + periods_ns[kUpperMiddle];
  const uint64_t step = 2 * kNsPerRoundingStep;
  const uint64_t steps = twice_median / step + (twice_median % step >= step / 2 ? 1 : 0);
  return static_cast<int64_t>(std::max<uint64_t>(steps, 1) * (kNsPerRoundingStep / 1'000'000));
}

void SamplingInterval::AddCycleStart(int64_t timestamp_ns) {
  if (seconds_) return;
  if (last_start_ns_ && timestamp_ns > *last_start_ns_) {
    periods_ns_[periods_seen_++] =
        static_cast<uint64_t>(timestamp_ns) - static_cast<uint64_t>(*last_start_ns_);
    if (periods_seen_ == kSamplingIntervalPeriods) {
      seconds_ = static_cast<float>(RoundedMedianPeriodMs(periods_ns_)) / 1000.0f;
    }
  }
  last_start_ns_ = timestamp_ns;
}

}  // namespace publisher
