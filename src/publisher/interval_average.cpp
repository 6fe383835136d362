/*
 * Gathers sums per reading and the worst state per chip, cycle by cycle, then turns them into one
 * record. Add keeps sums and counts rather than means, and the newest record whole. Take uses that
 * record as the frame, replaces its readings and sensor words, and resets the object, so the next
 * interval starts from zero.
 */
#include "interval_average.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

namespace publisher {
namespace {

constexpr int kMeanDecimals = 2;

bool IsAngle(const DEV_Reading_Info& reading) {
  return std::string_view(reading.state_class) == "measurement_angle";
}

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double Degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

}  // namespace

void IntervalAverage::Add(const Record& record, const ChipStates& chips) {
  for (int r = 0; r < DEV_READING_COUNT; ++r) {
    const DEV_Reading_Info& reading = DEV_READINGS[r];
    if (!record.contains(reading.key)) continue;  // a reading this run does not make
    const Record& value = record.at(reading.key);
    // A null adds nothing to the count, so 20, null, 22 gives 21 and not 14.
    if (value.is_null()) continue;
    for (std::size_t axis = 0; axis < (reading.per_axis ? 3u : 1u); ++axis) {
      const double number = (reading.per_axis ? value.at(axis) : value).get<double>();
      Mean& mean = means_[r][axis];
      if (IsAngle(reading)) {
        // +179 and -179 are two degrees apart: the mean of their directions, not of the numbers.
        mean.sum += std::cos(Radians(number));
        mean.sin_sum += std::sin(Radians(number));
      } else {
        mean.sum += number;
      }
      ++mean.count;
    }
  }
  const Record& words = record.at("sensors");
  if (cycles_ == 0) worst_words_ = words;
  for (const DEV_Chip_Info& chip : DEV_CHIPS) {
    // The first cycle sets every chip's state, whatever it is; after that only a strictly worse
    // one counts, so the word kept is from the first cycle that reached the worst state.
    if (cycles_ == 0 || chips[chip.id] > worst_[chip.id]) {
      worst_[chip.id] = chips[chip.id];
      worst_words_[chip.key] = words.at(chip.key);
    }
  }
  last_ = record;
  ++cycles_;
}

Record IntervalAverage::Take() {
  Record state;
  for (const auto& [key, value] : last_.items()) {
    state[key] = value;
    if (key == "seq") state["cycles"] = cycles_;
  }
  for (int r = 0; r < DEV_READING_COUNT; ++r) {
    const DEV_Reading_Info& reading = DEV_READINGS[r];
    const int decimals = std::max(kMeanDecimals, RecordDecimals(static_cast<DEV_Reading>(r)));
    const auto mean_of = [&](const Mean& mean) -> Record {
      if (mean.count == 0) return Record();
      // atan2 needs only the signs and ratio of the sums, so an angle is not divided by its count:
      // +179 and -179 add up to a sine of 0 and a cosine near -2, which gives 180.
      const double value = IsAngle(reading) ? Degrees(std::atan2(mean.sin_sum, mean.sum)) : mean.sum / mean.count;
      return Rounded(value, decimals);
    };
    const AxisMeans& means = means_[r];
    if (!last_.contains(reading.key)) continue;
    if (!reading.per_axis) {
      state[reading.key] = mean_of(means[0]);
    } else if (means[0].count == 0) {
      state[reading.key] = Record();  // the chip that gives the array failed in every cycle
    } else {
      state[reading.key] = Record::array({mean_of(means[0]), mean_of(means[1]), mean_of(means[2])});
    }
  }
  state["sensors"] = worst_words_;
  *this = IntervalAverage();
  return state;
}

}  // namespace publisher
