/*
 * Runs each reading through the derived stages once, then offers it to the outputs in turn, with
 * seq rewritten for each.
 */
#include "pipeline.h"

#include <utility>

namespace publisher {

Pipeline::Pipeline(DerivedStages stages, std::vector<RatedOutput> outputs)
    : stages_(std::move(stages)) {
  for (RatedOutput& output : outputs)
    slots_.push_back({std::move(output.output), StateRate(output.interval_s)});
}

void Pipeline::Cycle(Reading reading) {
  stages_.Apply(reading);
  RecordTexts texts;
  for (Slot& slot : slots_) {
    // Provisional until the output is due: with slot.seq at 4, readings are observed as 5 until
    // one is taken as 5; the next are 6.
    reading.seq = slot.seq + 1;
    slot.output->Observe(reading);
    if (!slot.rate.Due(static_cast<int64_t>(reading.time_ns))) continue;
    ++slot.seq;
    OutputRecord record(reading, texts);
    slot.output->Take(record);
  }
}

std::optional<OutputEnd> Pipeline::Ended() {
  for (Slot& slot : slots_)
    if (auto end = slot.output->Ended()) return end;
  return std::nullopt;
}

std::optional<OutputEnd> Pipeline::Finish(int64_t now_ns) {
  stages_.Finish(now_ns);
  std::optional<OutputEnd> first;
  for (Slot& slot : slots_) {
    // Each output is finished even after an earlier one has reported its end.
    const std::optional<OutputEnd> end = slot.output->Finish();
    if (end && !first) first = end;
  }
  return first;
}

}  // namespace publisher
