#include "voc_tracker.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "voc_state_file.h"

namespace publisher {
namespace {

void Tell(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
}

}  // namespace

VocTracker::VocTracker(std::optional<VocStore> store, int64_t now_ns) : store_(std::move(store)) {
  if (!store_) return;
  // Found at start rather than at the first save, three hours on.
  if (auto problem = PrepareVocStateFile(store_->path)) {
    Tell(*problem + "; the VOC index's learning is not kept");
    store_.reset();
    return;
  }
  VocStateLoad load = LoadVocStateFile(store_->path, store_->serial, now_ns);
  if (load.learning) {
    restore_ = load.learning;
  } else if (load.problem != VocStateProblem::kMissing) {
    Tell(load.reason + "; the VOC index learns afresh");
  }
}

VocOutput VocTracker::Cycle(int64_t now_ns, std::optional<uint16_t> raw) {
  if (!core_) {
    interval_.AddCycleStart(now_ns);
    const std::optional<float> seconds = interval_.seconds();
    if (!seconds) return {};
    core_ = VocIndexInit(*seconds);
    if (restore_) VocIndexRestore(*core_, *restore_);
    last_save_ns_ = now_ns;
  }
  if (!raw) return {std::nullopt, warming_up_};
  const int32_t index = VocIndexProcess(*core_, *raw);
  warming_up_ = index == kVocIndexNotAvailable;
  // A wall clock that stepped back makes a save due at once rather than ten minutes too late.
  if (MaySave() && (now_ns - last_save_ns_ >= kVocSavePeriodNs || now_ns < last_save_ns_)) {
    Save(now_ns);
  }
  if (warming_up_) return {std::nullopt, true};
  return {index, false};
}

void VocTracker::Finish(int64_t now_ns) {
  if (MaySave()) Save(now_ns);
}

bool VocTracker::MaySave() const { return store_ && core_ && VocIndexMaySave(*core_); }

void VocTracker::Save(int64_t now_ns) {
  last_save_ns_ = now_ns;
  const std::optional<std::string> failure =
      SaveVocStateFile(store_->path, VocIndexLearning(*core_), store_->serial, now_ns);
  // A save that keeps failing is said once, and once more when one works again.
  if (failure && !save_failing_) Tell(*failure + "; trying again every ten minutes");
  if (!failure && save_failing_) Tell("VOC state " + store_->path + ": saved again");
  save_failing_ = failure.has_value();
}

}  // namespace publisher
