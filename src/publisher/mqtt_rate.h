// When an output is due: once per interval of board time, or every cycle.
#pragma once

#include <cstdint>

namespace publisher {

class StateRate {
 public:
  // `interval_seconds` 0: every record.
  explicit StateRate(double interval_seconds);

  // Whether the record stamped `board_time_ns` (lguTimestamp) goes out. The first does; after it,
  // the first at or after each whole interval since, so the states keep to a grid and do not drift
  // by a part of a cycle each time. After a gap longer than an interval, or a clock set back, the grid starts
  // afresh.
  bool Due(std::int64_t board_time_ns);

 private:
  std::int64_t interval_ns_;
  std::int64_t next_due_ns_ = 0;
  bool started_ = false;
};

}  // namespace publisher
