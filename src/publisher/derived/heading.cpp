#include "derived/heading.h"

#include "compass/tilt_heading.h"

namespace publisher {

void HeadingStage::Apply(Reading& reading) {
  if (!reading.acceleration_g || !reading.rotation_dps) {
    filter_ = AttitudeFilter();
    last_time_ns_.reset();
    return;
  }
  std::optional<Vector3> field;
  if (reading.magnetic_ut)
    field = calibration_ ? Calibrated(*calibration_, *reading.magnetic_ut) : *reading.magnetic_ut;
  // The real time since the last cycle, from lguTimestamp: a cycle's length is whatever the
  // chips' conversions and the bus made it.
  const double seconds = last_time_ns_ && reading.time_ns > *last_time_ns_
                             ? static_cast<double>(reading.time_ns - *last_time_ns_) * 1e-9
                             : 0.0;
  last_time_ns_ = reading.time_ns;
  filter_.Step(*reading.acceleration_g, *reading.rotation_dps, field, seconds);
  const Attitude attitude = filter_.attitude();
  reading.roll_deg = static_cast<float>(attitude.roll_deg);
  reading.pitch_deg = static_cast<float>(attitude.pitch_deg);
  if (field) {
    reading.heading_deg =
        TiltCompensatedHeading(*field, attitude.roll_deg, attitude.pitch_deg, declination_deg_);
  }
}

}  // namespace publisher
