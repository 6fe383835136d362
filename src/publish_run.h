// envmon-publish's run: the I2C-only bring-up, the shared sensor set-up and report cycle, each
// cycle's reading through the pipeline to the outputs, and the board put at rest when the run ends.
#ifndef ENVMON_PUBLISH_RUN_H_
#define ENVMON_PUBLISH_RUN_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Sensor_Cycle.h"
#include "Sensor_Sample_Cycle.h"
#include "sample_checks.h"
#include "options.h"
#include "pipeline.h"
#include "reading.h"
#include "reference_thermometer.h"

namespace publisher {

// SIGINT, SIGTERM and the other signals that would end the process from outside (SIGHUP, SIGQUIT,
// SIGUSR1...) ask the run to stop at the end of the cycle under way, so that the board is put at
// rest (installed without SA_RESTART, so a blocked call returns); SIGPIPE is ignored so that a
// gone reader is an EPIPE.
void InstallStopHandlers();
bool StopRequested();
// Clears the request, for a process that runs more than once (tests).
void ClearStopRequest();

// Whether an issue file's text names a system the way bring-up reads it: a first word of more
// than four characters, followed by a space.
bool IssueNamesSystem(std::string_view text);

// The reading of cycle `cycle` (from 1), ended at `time_ns`: the drivers' values in the record's
// units, nothing of a chip that is not ok, warming up while a motion averaging ring of a chip that
// answers holds fewer than its eight samples (`ring_samples`: the fewest real samples in one).
Reading MakeReading(const Sensor_Readings& readings, const ChipStates& chips, uint64_t time_ns,
                    uint64_t cycle, uint64_t ring_samples);

// Real samples in the accelerometer's and the magnetometer's rings, counted up to a full ring.
class RingFill {
 public:
  void Cycle(const Sensor_Sample_Readings& readings);
  // The fewest in a ring whose chip answers with real samples: a ring that cannot fill does not
  // hold the others back.
  uint64_t Fewest(const ChipStates& states) const;

 private:
  std::array<uint64_t, kChipCount> samples_{};
};

// The board's report cycles as readings, once the sensors are set up: each chip judged from its
// identity and samples, and the processor's temperature from its thermal zone (one stderr line
// when there is none).
class BoardCycles {
 public:
  BoardCycles();  // reads each chip's identity
  Reading Next();

 private:
  SampleChecks checks_;
  RingFill rings_;
  uint64_t cycle_ = 0;
  bool told_no_zone_ = false;
};

// How a run ended.
struct RunEnd {
  enum class Reason { kStopped, kReaderGone, kWriteFailed };
  Reason reason = Reason::kStopped;
  int error = 0;  // errno of a write failure
};

// Reads the issue file at `issue_path` (one stderr line when it names no system, and on), sets
// the sensors up, hands each cycle's reading to `outputs` until a stop is requested or an output
// can deliver no more, puts the board at rest, and lets the outputs deliver what is pending. With
// `options.voc_state` the VOC index's learning is restored from that file and saved to it.
// `reference`, when there is one, gives the reference thermometer's messages.
RunEnd Run(const Options& options, std::vector<RatedOutput> outputs, const char* issue_path,
           std::shared_ptr<const ReferenceThermometer> reference = nullptr);

}  // namespace publisher

#endif  // ENVMON_PUBLISH_RUN_H_
