// The VOC index over a run's report cycles: the sampling interval measured from the first cycles,
// one sample per cycle through the core, and the learning kept in a state file across restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sampling_interval.h"
#include "voc_index.h"

namespace publisher {

// A running learning is saved this often, once it may be saved at all.
inline constexpr int64_t kVocSavePeriodNs = 10 * 60 * int64_t{1'000'000'000};

// Where the learning is kept, and the SGP40 it belongs to (its 48-bit serial number).
struct VocStore {
  std::string path;
  uint64_t serial = 0;
};

// What one cycle gives the record.
struct VocOutput {
  std::optional<int> index;  // none until the index is available, and for a cycle without a sample
  bool warming_up = true;    // no index yet: the interval is unknown or the blackout runs
};

class VocTracker {
 public:
  // Reads the store's file at `now_ns` (the wall clock, as lguTimestamp gives it), to be restored
  // once the interval is known. No store: nothing is read or written. A missing file is the usual
  // first start; any other file that cannot be used is one stderr line. A path where the learning
  // cannot be kept (not a regular file, no file can be made beside it) is one stderr line, and
  // nothing is read or written.
  VocTracker(std::optional<VocStore> store, int64_t now_ns);

  // A report cycle that ended at `now_ns`, with the SGP40's raw signal, or none when the SGP40
  // failed in it. Saves when a save is due.
  VocOutput Cycle(int64_t now_ns, std::optional<uint16_t> raw);

  // The end of the run: saves when the learning may be saved.
  void Finish(int64_t now_ns);

 private:
  bool MaySave() const;
  void Save(int64_t now_ns);

  std::optional<VocStore> store_;
  std::optional<VocLearning> restore_;  // read at the start, waiting for the interval
  SamplingInterval interval_;
  std::optional<VocIndexState> core_;
  int64_t last_save_ns_ = 0;  // or the core's start, before the first save
  bool warming_up_ = true;
  bool save_failing_ = false;  // the last save failed, and said so
};

}  // namespace publisher
