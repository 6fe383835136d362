// lgpio's handle table. Every open hands out a new handle (the lowest free number) and takes a file
// descriptor; opens beyond the descriptor limit fail as they would on the Pi.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "descriptor.h"

namespace sim {

class HandleTable {
 public:
  enum class Kind { I2c, GpioChip };

  explicit HandleTable(int descriptor_limit) : descriptor_limit_(descriptor_limit) {}

  // A new handle on `target` (an I2C address or a GPIO chip number), or -1 when the process has
  // no descriptor to spare.
  int open(Kind kind, int target);
  // LG_OKAY, or LG_BAD_HANDLE when `handle` is not an open handle of that kind.
  int close(int handle, Kind kind);
  // The target behind an open handle of that kind, or nullopt.
  std::optional<int> target_of(int handle, Kind kind) const;
  // Descriptors in use: the standard three and one per open handle.
  int open_descriptors() const;

 private:
  struct Handle {
    Kind kind;
    int target;
    Descriptor descriptor;
  };
  // With mutex_ held:
  bool holds(int handle, Kind kind) const;
  int descriptors_in_use() const;

  const int descriptor_limit_;
  // Shared with a backlight PWM thread beside the monitor's.
  mutable std::mutex mutex_;
  std::vector<std::optional<Handle>> handles_;
};

}  // namespace sim
