/*
 * Hands out handles as indexes into a vector of optional slots, where a filled slot owns its
 * descriptor. open() fills the lowest empty slot and close() empties one. Lookups need both the
 * number and the kind to match.
 */
#include "handle_table.h"

#include <lgpio.h>

namespace sim {

namespace {

// Descriptors a process holds before it opens anything: standard input, output and error.
constexpr int kStandardDescriptors = 3;

}  // namespace

int HandleTable::open(Kind kind, int target) {
  std::lock_guard lock(mutex_);
  Handle handle{kind, target, Descriptor()};
  // With a limit of 4 the first open counts 3 and passes; the second counts 4 and fails, and its
  // unused descriptor closes on return.
  if (descriptors_in_use() >= descriptor_limit_ || !handle.descriptor.valid()) return -1;
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (!handles_[i]) {
      handles_[i] = std::move(handle);
      return static_cast<int>(i);
    }
  }
  handles_.push_back(std::move(handle));
  return static_cast<int>(handles_.size() - 1);
}

int HandleTable::close(int handle, Kind kind) {
  std::lock_guard lock(mutex_);
  if (!holds(handle, kind)) return LG_BAD_HANDLE;
  // The emptied slot stays, so later handles keep their numbers.
  handles_[handle].reset();
  return LG_OKAY;
}

std::optional<int> HandleTable::target_of(int handle, Kind kind) const {
  std::lock_guard lock(mutex_);
  if (!holds(handle, kind)) return std::nullopt;
  return handles_[handle]->target;
}

int HandleTable::open_descriptors() const {
  std::lock_guard lock(mutex_);
  return descriptors_in_use();
}

bool HandleTable::holds(int handle, Kind kind) const {
  return handle >= 0 && handle < static_cast<int>(handles_.size()) && handles_[handle] &&
         handles_[handle]->kind == kind;
}

int HandleTable::descriptors_in_use() const {
  int open = kStandardDescriptors;
  for (const auto& handle : handles_) open += handle.has_value();
  return open;
}

}  // namespace sim
