// The publisher's own estimate of the board's attitude: a complementary filter on a quaternion
// that turns by the gyroscope's real rate over each cycle's real time step, and is pulled towards
// the accelerometer's up and the magnetometer's north by a proportional and an integral term.
//
// Frames: the board's axes are the accelerometer's (X and Y along the board, Z out of its
// component side); the earth's are north, west and up. At rest the accelerometer measures the
// reaction to gravity, up.
//
// Gains: the error between the measured and the predicted up (their cross product) and between
// the field's horizontal part and north (a turn about up alone, so that the field never tilts the
// estimate), in radians for small angles, turns the estimate at kProportionalPerSecond of itself
// per second, so an error decays as exp(−t / 1 s); over a step of any length the pull takes away
// the share that decay would, so a 30° step settles to within 1° in about 3.5 s of board time
// whether a cycle takes 0.1 s or 0.6 s. The integral (kIntegralPerSecondSquared) takes up a
// gyroscope bias the offset missed, with a time constant of 1 / (kI / kP) = 200 s; it never
// restarts.
#ifndef ENVMON_PUBLISHER_COMPASS_ATTITUDE_FILTER_H_
#define ENVMON_PUBLISHER_COMPASS_ATTITUDE_FILTER_H_

#include <optional>

#include "reading.h"

namespace publisher {

struct Attitude {
  // Z-Y-X: yaw about up, then pitch about the turned Y, then roll about X, in degrees.
  double roll_deg = 0.0;
  double pitch_deg = 0.0;
  double yaw_deg = 0.0;
};

class AttitudeFilter {
 public:
  static constexpr double kProportionalPerSecond = 1.0;
  static constexpr double kIntegralPerSecondSquared = 0.005;

  // One cycle: the gyroscope's rate over `seconds` since the last, then the pull towards the
  // measured directions. A zero acceleration or field (free fall, a magnetometer not read) gives
  // no pull of its own; `field_ut` nullopt has none either. The first step takes the measured
  // attitude at once.
  void Step(const Vector3& acceleration_g, const Vector3& rotation_dps,
            const std::optional<Vector3>& field_ut, double seconds);
  Attitude attitude() const;

 private:
  bool started_ = false;
  double w_ = 1.0, x_ = 0.0, y_ = 0.0, z_ = 0.0;  // the board's axes in the earth's
  Vector3 integral_;                              // rad/s
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_COMPASS_ATTITUDE_FILTER_H_
