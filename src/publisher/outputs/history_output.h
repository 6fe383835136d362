// The history as an output of the pipeline, at the history's interval: each cycle's reading goes
// into the mean of its interval (the same mean as the MQTT states'), and each due record hands that
// mean to the writer's thread as one row.
#ifndef ENVMON_PUBLISHER_OUTPUTS_HISTORY_OUTPUT_H_
#define ENVMON_PUBLISHER_OUTPUTS_HISTORY_OUTPUT_H_

#include <string>

#include "history_writer.h"
#include "interval_average.h"
#include "outputs/output.h"
#include "publisher_counters.h"

namespace publisher {

class HistoryOutput : public Output {
 public:
  HistoryOutput(std::string path, unsigned raw_days, PublisherCounters& counters)
      : writer_(std::move(path), raw_days, counters) {}

  void Observe(const Reading& reading) override;
  // Never waits on the disk.
  void Take(OutputRecord& record) override;

 private:
  IntervalAverage average_;
  HistoryWriter writer_;  // writes what is queued when it goes
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_OUTPUTS_HISTORY_OUTPUT_H_
