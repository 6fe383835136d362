// The compass heading from the magnetometer's field levelled by the board's roll and pitch.
#ifndef ENVMON_PUBLISHER_COMPASS_TILT_HEADING_H_
#define ENVMON_PUBLISHER_COMPASS_TILT_HEADING_H_

#include "reading.h"

namespace publisher {

// Degrees from 0 to below 360, clockwise seen from above: north 0, east 90. The field is in the
// accelerometer's axes, calibrated; roll and pitch as AttitudeFilter gives them; the declination
// (east positive) turns magnetic north into true north.
double TiltCompensatedHeading(const Vector3& field_ut, double roll_deg, double pitch_deg,
                              double declination_deg);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_COMPASS_TILT_HEADING_H_
