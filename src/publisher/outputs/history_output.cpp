/*
 * Gathers the records of observed readings in `average_`, then pushes what it yields as one row,
 * stamped in milliseconds.
 */
#include "outputs/history_output.h"

#include "history_row.h"
#include "record.h"

namespace publisher {

void HistoryOutput::Observe(const Reading& reading) {
  average_.Add(MakeRecord(reading), reading.chips);
}

void HistoryOutput::Take(OutputRecord& record) {
  writer_.Push(
      RowFromRecord(static_cast<int64_t>(record.reading().time_ns / 1'000'000), average_.Take()));
}

}  // namespace publisher
