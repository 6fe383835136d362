// The values a reading derives from its measurements, one stage after another: each a pure
// function or a small object with its own state, in its own unit. A stage may use what the stages
// before it derived, so a correction of a measurement goes before the values made from it.
#pragma once

#include <cstdint>
#include <utility>

#include "derived/heading.h"
#include "derived/reference_calibration.h"
#include "derived/room_climate.h"
#include "reading.h"
#include "voc_tracker.h"

namespace publisher {

// The stages that are pure functions of the cycle's measurements: the dew point, the UV index.
void DeriveFromMeasurements(Reading& reading);

// The room's temperature and humidity first, so that the values made from them are the room's;
// the sea-level pressure with the board's altitude; the pure stages; then the VOC index, which
// learns over the run.
class DerivedStages {
 public:
  DerivedStages(VocTracker voc, HeadingStage heading, RoomClimate climate = RoomClimate(std::nullopt),
                std::optional<double> altitude_m = std::nullopt,
                std::optional<ReferenceCalibration> reference = std::nullopt)
      : voc_(std::move(voc)),
        heading_(std::move(heading)),
        climate_(std::move(climate)),
        altitude_m_(altitude_m),
        reference_(std::move(reference)) {}

  // Every cycle, whether or not an output takes it: the VOC index learns from each sample.
  void Apply(Reading& reading);
  // The end of the run, at `now_ns`: what a stage keeps is saved.
  void Finish(int64_t now_ns);

 private:
  VocTracker voc_;
  HeadingStage heading_;
  RoomClimate climate_;
  std::optional<double> altitude_m_;
  std::optional<ReferenceCalibration> reference_;
};

}  // namespace publisher
