// Where the records go. The pipeline hands each output the readings at its own rate, numbered for
// that output, with the record's text made on first need and shared by the outputs that number the
// cycle alike. An output never makes the cycle wait: one whose delivery may wait has a thread of
// its own (threaded_output.h).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "reading.h"

namespace publisher {

// Why an output can deliver no more.
struct OutputEnd {
  enum class Reason { kReaderGone, kWriteFailed };
  Reason reason = Reason::kWriteFailed;
  int error = 0;  // errno
};

// The texts of one cycle's record, one per sequence number asked for: serialised at most once per
// cycle when every output numbers it alike, and not at all when none needs text.
class RecordTexts {
 public:
  const std::string& For(const Reading& reading);

 private:
  std::deque<std::pair<uint64_t, std::string>> texts_;  // stable: a text outlives the next one made
};

// One output's record of a cycle.
class OutputRecord {
 public:
  OutputRecord(const Reading& reading, RecordTexts& texts) : reading_(reading), texts_(texts) {}
  const Reading& reading() const { return reading_; }
  const std::string& text() { return texts_.For(reading_); }

 private:
  const Reading& reading_;
  RecordTexts& texts_;
};

class Output {
 public:
  virtual ~Output() = default;
  // Every cycle's reading, numbered as the output's next record, before Take when that is due:
  // for an output whose record sums up its interval.
  virtual void Observe(const Reading&) {}
  // Takes the record without waiting on where it goes.
  virtual void Take(OutputRecord& record) = 0;
  // Set once the output can deliver nothing more; the run then ends.
  virtual std::optional<OutputEnd> Ended() { return std::nullopt; }
  // The end of the run: what is pending is delivered within the output's own bound. Returns how
  // the output ended, if it could not deliver everything.
  virtual std::optional<OutputEnd> Finish() { return Ended(); }
};

}  // namespace publisher
