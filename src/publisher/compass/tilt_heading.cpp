#include "compass/tilt_heading.h"

#include <cmath>
#include <numbers>

namespace publisher {

double TiltCompensatedHeading(const Vector3& field_ut, double roll_deg, double pitch_deg,
                              double declination_deg) {
  constexpr double kRadPerDeg = std::numbers::pi / 180.0;
  const double cr = std::cos(roll_deg * kRadPerDeg), sr = std::sin(roll_deg * kRadPerDeg);
  const double cp = std::cos(pitch_deg * kRadPerDeg), sp = std::sin(pitch_deg * kRadPerDeg);
  // Rolled back, then pitched back: the field in a level frame whose X is the board's X seen
  // from above and whose Y points to its left.
  const double y1 = cr * field_ut.y - sr * field_ut.z;
  const double z1 = sr * field_ut.y + cr * field_ut.z;
  const double level_x = cp * field_ut.x + sp * z1;
  const double level_y = y1;
  // North lies at −yaw from the board's X; the heading turns the other way round.
  const double magnetic = std::atan2(level_y, level_x) / kRadPerDeg;
  const double heading = std::fmod(magnetic + declination_deg, 360.0);
  const double wrapped = heading < 0.0 ? heading + 360.0 : heading;
  return wrapped >= 360.0 ? 0.0 : wrapped;
}

}  // namespace publisher
