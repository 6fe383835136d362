// One GPIO chip as lgpio sees it through the kernel's character device: 54 lines, each claimed
// through a chip handle as an input or an output, the level on each line, and a log of every change
// of level with its board time.
//
// Claims follow lgpio:
// - A line claimed through a handle may be claimed again through that same handle, with the same
//   or the other direction: the library frees the earlier claim and requests the line afresh, so
//   the new direction (and, for an output, the new level) takes over and the call succeeds.
// - A line held through one handle is refused to every other handle with LG_GPIO_BUSY, as the
//   kernel refuses a second request for a line that is already requested.
// - Reading or writing a line that the handle has not claimed is LG_GPIO_NOT_ALLOCATED; writing an
//   input is LG_BAD_WRITE (the kernel only sets the values of output lines).
// - Closing the chip handle releases every line claimed through it.
//
// The level of an output line is what the program drives; any level other than 0 drives it high.
// An input or unclaimed line shows what the world outside drives onto it (low until drive() says
// otherwise). Line flags (pulls, active low, open drain or source) are not modelled. GPIO calls
// take no board time. The chip may be used from several threads at once, as a PWM thread would.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "clock.h"

namespace sim {

struct LevelChange {
  int64_t time_ns;
  int line;
  int level;  // 0 or 1

  bool operator==(const LevelChange&) const = default;
};

class GpioChip {
 public:
  // The lines of the Pi's GPIO block that lgpio numbers 0 to 53.
  static constexpr int kLines = 54;

  enum class Direction { Unclaimed, Input, Output };

  explicit GpioChip(const Clock& clock) : clock_(clock) {}
  GpioChip(const GpioChip&) = delete;
  GpioChip& operator=(const GpioChip&) = delete;

  // lgpio's operations, made through the chip handle `owner`; each returns the library's result.
  int claim_input(int owner, int line);
  int claim_output(int owner, int line, int level);
  int read(int owner, int line) const;
  int write(int owner, int line, int level);
  // The handle was closed: its lines are free again and no longer driven.
  void release_all(int owner);

  // The world outside drives `level` onto the line; it shows unless the line is an output. These
  // three throw std::out_of_range for a line outside 0..53.
  void drive(int line, int level);

  Direction direction(int line) const;
  // The level on the line, as a probe on the pin would see it.
  int level(int line) const;
  std::vector<LevelChange> level_changes() const;

 private:
  struct Line {
    Direction direction = Direction::Unclaimed;
    int owner = -1;
    int driven = 0;   // what the chip drives while the line is an output
    int outside = 0;  // what the world drives onto the line
  };
  static bool valid(int line) { return line >= 0 && line < kLines; }
  static int shown(const Line& line);
  // Claims `line` for `owner` unless another handle holds it; on success applies `change` and
  // logs the level if it moved.
  template <class Change>
  int claim(int owner, int line, Change change);
  // Runs `change` on the line and logs the level if it moved (the mutex is held).
  template <class Change>
  void update(int index, Change change);

  const Clock& clock_;
  mutable std::mutex mutex_;
  std::array<Line, kLines> lines_{};
  std::vector<LevelChange> log_;
};

}  // namespace sim
