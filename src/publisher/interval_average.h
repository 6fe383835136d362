// The state of an interval: each reading's mean over the cycles of the interval, so that a state
// every N seconds describes those N seconds and not only their last cycle.
#pragma once

#include <array>

#include "DEV_Chips.h"
#include "record.h"

namespace publisher {

class IntervalAverage {
 public:
  // One cycle's record, and its chips' states as the record was made from them.
  void Add(const Record& record, const ChipStates& chips);

  // The interval's state, and the next interval starts empty; only after an Add. The last cycle's
  // record, with "cycles": n after its seq, each reading the mean of the cycles that had a value
  // (null when none had; angles averaged on the circle; the record's decimals, two at least) and
  // each chip's worst state of the interval.
  Record Take();

 private:
  struct Mean {
    double sum = 0.0;  // of the values, or for an angle of their cosines
    double sin_sum = 0.0;
    int count = 0;
  };
  using AxisMeans = std::array<Mean, 3>;  // a scalar uses the first

  std::array<AxisMeans, DEV_READING_COUNT> means_{};
  ChipStates worst_{};
  Record worst_words_;  // each chip's word for its worst state
  Record last_;
  int cycles_ = 0;
};

}  // namespace publisher
