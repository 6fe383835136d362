// envmon-publish's run: the I2C-only bring-up, the shared sensor set-up and report cycle, one
// record per cycle handed to a sink, and the board put at rest when the run ends.
#ifndef ENVMON_PUBLISH_RUN_H_
#define ENVMON_PUBLISH_RUN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Sensor_Cycle.h"
#include "record.h"

namespace publisher {

// What became of a record handed to a sink.
struct Delivery {
  enum class Outcome { kDelivered, kReaderGone, kFailed };
  Outcome outcome = Outcome::kDelivered;
  int error = 0;  // errno of a failure
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual Delivery Deliver(const Record& record) = 0;
};

// One record per line on a descriptor, each line written whole before the next cycle: EINTR and
// EAGAIN wait and try again, EPIPE is the reader gone, any other error a failure.
class JsonLinesSink : public RecordSink {
 public:
  explicit JsonLinesSink(int fd) : fd_(fd) {}
  Delivery Deliver(const Record& record) override;

 private:
  int fd_;
};

// SIGINT and SIGTERM ask the run to stop at the end of the cycle under way (installed without
// SA_RESTART, so a blocked write returns); SIGPIPE is ignored so that a gone reader is an EPIPE.
void InstallStopHandlers();
bool StopRequested();
// Clears the request, for a process that runs more than once (tests).
void ClearStopRequest();

// Whether an issue file's text names a system the way bring-up reads it: a first word of more
// than four characters, followed by a space.
bool IssueNamesSystem(std::string_view text);

// The record's reading for `cycle` (from 1): the readings, the board time and the sequence number,
// the chips as the fault tracking has them, warming up while the averaging rings fill.
Reading MakeReading(const Sensor_Readings& readings, uint64_t time_ns, uint64_t seq, uint64_t cycle);

// How a run ended.
struct RunEnd {
  enum class Reason { kStopped, kReaderGone, kWriteFailed };
  Reason reason = Reason::kStopped;
  int error = 0;  // errno of a write failure
};

// Reads the issue file at `issue_path` (one stderr line when it names no system, and on), sets
// the sensors up, hands one record per cycle (or per `interval_s` of board time, the interval's
// averages: IntervalAverage) to `sink` until
// a stop is requested or a record cannot be delivered, and puts the board at rest. With a
// `voc_state` file the VOC index's learning is restored from it at the start and saved to it.
RunEnd Run(RecordSink& sink, unsigned interval_s, const char* issue_path,
           const std::optional<std::string>& voc_state = std::nullopt);

}  // namespace publisher

#endif  // ENVMON_PUBLISH_RUN_H_
