// The compass heading: the publisher's own attitude filter on each cycle's real time step, and
// the magnetometer's field, calibrated when a calibration is known, levelled by its roll and pitch.
#ifndef ENVMON_PUBLISHER_DERIVED_HEADING_H_
#define ENVMON_PUBLISHER_DERIVED_HEADING_H_

#include <cstdint>
#include <optional>

#include "compass/attitude_filter.h"
#include "compass/ellipsoid_fit.h"
#include "reading.h"

namespace publisher {

class HeadingStage {
 public:
  HeadingStage(std::optional<CompassCalibration> calibration, double declination_deg)
      : calibration_(calibration), declination_deg_(declination_deg) {}

  // Sets heading_deg (and roll_deg and pitch_deg, from the same filter) when the cycle has the
  // motion sensor's values; the filter starts again after a cycle without them.
  void Apply(Reading& reading);

 private:
  std::optional<CompassCalibration> calibration_;
  double declination_deg_;
  AttitudeFilter filter_;
  std::optional<uint64_t> last_time_ns_;  // the last cycle the filter took
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_DERIVED_HEADING_H_
