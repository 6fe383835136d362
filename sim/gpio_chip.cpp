/*
 * Keeps the holder, direction and level of the chip's lines under one mutex and logs changes of
 * the level they show. Claims, writes, releases and outside drives alter a line through update(),
 * which compares the level shown before and after, so a change that can't be seen leaves no entry.
 * The owner is the chip handle: read() and write() need it to hold the line, while drive() and the
 * probes ignore it.
 */
#include "gpio_chip.h"

#include <lgpio.h>

namespace sim {

int GpioChip::shown(const Line& line) {
  return line.direction == Direction::Output ? line.driven : line.outside;
}

template <class Change>
void GpioChip::update(int index, Change change) {
  Line& line = lines_[index];
  const int before = shown(line);
  change(line);
  const int after = shown(line);
  if (after != before) log_.push_back({clock_.now_ns(), index, after});
}

template <class Change>
int GpioChip::claim(int owner, int line, Change change) {
  if (!valid(line)) return LG_BAD_GPIO_NUMBER;
  std::lock_guard lock(mutex_);
  const Line& current = lines_[line];
  // The same owner passes, so a second claim may switch the direction.
  if (current.direction != Direction::Unclaimed && current.owner != owner) return LG_GPIO_BUSY;
  update(line, [&](Line& claimed) {
    claimed.owner = owner;
    change(claimed);
  });
  return LG_OKAY;
}

int GpioChip::claim_input(int owner, int line) {
  // The old driven value stays behind: a line that drove 1 with 0 outside now shows 0, and that
  // drop is logged.
  return claim(owner, line, [](Line& claimed) { claimed.direction = Direction::Input; });
}

int GpioChip::claim_output(int owner, int line, int level) {
  return claim(owner, line, [level](Line& claimed) {
    claimed.direction = Direction::Output;
    claimed.driven = level != 0;
  });
}

int GpioChip::read(int owner, int line) const {
  if (!valid(line)) return LG_BAD_GPIO_NUMBER;
  std::lock_guard lock(mutex_);
  const Line& current = lines_[line];
  if (current.direction == Direction::Unclaimed || current.owner != owner)
    return LG_GPIO_NOT_ALLOCATED;
  return shown(current);
}

int GpioChip::write(int owner, int line, int level) {
  if (!valid(line)) return LG_BAD_GPIO_NUMBER;
  std::lock_guard lock(mutex_);
  const Line& current = lines_[line];
  if (current.direction == Direction::Unclaimed || current.owner != owner)
    return LG_GPIO_NOT_ALLOCATED;
  // Tested after ownership, so another handle's input answers LG_GPIO_NOT_ALLOCATED.
  if (current.direction != Direction::Output) return LG_BAD_WRITE;
  update(line, [level](Line& written) { written.driven = level != 0; });
  return LG_OKAY;
}

void GpioChip::release_all(int owner) {
  std::lock_guard lock(mutex_);
  for (int line = 0; line < kLines; ++line) {
    if (lines_[line].direction == Direction::Unclaimed || lines_[line].owner != owner) continue;
    update(line, [](Line& released) {
      released.direction = Direction::Unclaimed;
      released.owner = -1;
    });
  }
}

void GpioChip::drive(int line, int level) {
  std::lock_guard lock(mutex_);
  // at() throws for a line out of range before update() indexes the array unchecked.
  lines_.at(line);
  update(line, [level](Line& driven) { driven.outside = level != 0; });
}

GpioChip::Direction GpioChip::direction(int line) const {
  std::lock_guard lock(mutex_);
  return lines_.at(line).direction;
}

int GpioChip::level(int line) const {
  std::lock_guard lock(mutex_);
  return shown(lines_.at(line));
}

std::vector<LevelChange> GpioChip::level_changes() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace sim
