// What a chip model sees of the board it sits on: board time, the physical scene around it and the
// seed of its own noise. Nothing else of the board reaches a chip.
#pragma once

#include <cstdint>
#include <memory>

#include "clock.h"
#include "scene.h"

namespace sim {

class ChipContext {
 public:
  // `scene` is the board's slot for its scene: a test may put another scene there after the chips
  // are on the bus, and they sense the new one from then on.
  ChipContext(const Clock& clock, const std::unique_ptr<Scene>& scene, uint64_t seed)
      : clock_(&clock), scene_(&scene), seed_(seed) {}

  const Clock& clock() const { return *clock_; }
  const Scene& scene() const { return **scene_; }
  Conditions conditions_at(double seconds) const { return scene().at(seconds); }
  uint64_t seed() const { return seed_; }

 private:
  const Clock* clock_;
  const std::unique_ptr<Scene>* scene_;
  uint64_t seed_;
};

}  // namespace sim
