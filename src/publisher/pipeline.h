// The publisher's pipeline: each cycle's reading through the derived stages to every output, each
// at its own rate, with its own numbering of the records it takes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "derived/derived_stages.h"
#include "mqtt_rate.h"
#include "outputs/output.h"
#include "reading.h"

namespace publisher {

struct RatedOutput {
  std::unique_ptr<Output> output;
  unsigned interval_s = 0;  // the newest reading once per interval of board time; 0: every one
};

class Pipeline {
 public:
  Pipeline(DerivedStages stages, std::vector<RatedOutput> outputs);

  // One cycle's measured reading: derived, then handed to each output that is due.
  void Cycle(Reading reading);
  // The first output that can deliver no more, and why.
  std::optional<OutputEnd> Ended();
  // The end of the run at `now_ns`: the stages keep what they learnt, the outputs deliver what is
  // pending. How the first output that could not deliver everything ended.
  std::optional<OutputEnd> Finish(int64_t now_ns);

 private:
  struct Slot {
    std::unique_ptr<Output> output;
    StateRate rate;
    uint64_t seq = 0;
  };

  DerivedStages stages_;
  std::vector<Slot> slots_;
};

}  // namespace publisher
