// The VOC index's sampling interval, measured rather than assumed: the report cycle's period is
// set by the sensors' waits, not by a timer, so it is the median of the first ten cycle periods,
// rounded to 10 ms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace publisher {

inline constexpr int kSamplingIntervalPeriods = 10;

// The median of the periods (the mean of the middle two), rounded to the nearest 10 ms (halves
// up), in milliseconds; never less than 10 ms.
int64_t RoundedMedianPeriodMs(std::array<uint64_t, kSamplingIntervalPeriods> periods_ns);

class SamplingInterval {
 public:
  // The start of a cycle, in nanoseconds (lguTimestamp). A timestamp that does not advance (the
  // wall clock stepped back) ends no period and starts the next one.
  void AddCycleStart(int64_t timestamp_ns);

  // The interval in seconds once ten periods have been seen; nullopt until then.
  std::optional<float> seconds() const { return seconds_; }

 private:
  std::optional<int64_t> last_start_ns_;
  std::array<uint64_t, kSamplingIntervalPeriods> periods_ns_{};
  int periods_seen_ = 0;
  std::optional<float> seconds_;
};

}  // namespace publisher
