/*
 * Turns the scene's roll, pitch and yaw into what the board's own axes measure. Gravity and the
 * magnetic field are written as north-west-up vectors and go through one shared rotation, so both
 * always agree on the pose. Angular rate takes another path, differentiating the scene's angles
 * around the requested time.
 */
#include "chips/motion_frame.h"

#include <cmath>
#include <numbers>

namespace sim {

namespace {

constexpr double kRadPerDeg = std::numbers::pi / 180.0;

// An earth vector (north, west, up) in the board frame: the transpose of Rz(yaw)·Ry(pitch)·Rx(roll).
Vector3 to_board(const Conditions& c, const Vector3& earth) {
  const double cr = std::cos(c.roll_deg * kRadPerDeg), sr = std::sin(c.roll_deg * kRadPerDeg);
  const double cp = std::cos(c.pitch_deg * kRadPerDeg), sp = std::sin(c.pitch_deg * kRadPerDeg);
  const double cy = std::cos(c.yaw_deg * kRadPerDeg), sy = std::sin(c.yaw_deg * kRadPerDeg);
  // Undo the yaw, then the pitch, then the roll.
  const double x1 = cy * earth.x + sy * earth.y;
  const double y1 = -sy * earth.x + cy * earth.y;
  const double z1 = earth.z;
  // With roll 0 and pitch 90, the up vector (0, 0, 1) comes out as (-1, 0, 0).
  const double x2 = cp * x1 - sp * z1;
  const double z2 = sp * x1 + cp * z1;
  return {x2, cr * y1 + sr * z2, -sr * y1 + cr * z2};
}

}  // namespace

Vector3 resting_acceleration_g(const Conditions& conditions) {
  return to_board(conditions, {0.0, 0.0, 1.0});
}

Vector3 field_ut(const Conditions& conditions) {
  // East and down change sign because the rotation expects west and up.
  return to_board(conditions,
                  {conditions.field_north_ut, -conditions.field_east_ut, -conditions.field_down_ut});
}

Vector3 rate_dps(const Scene& scene, double seconds) {
  constexpr double kStep = 0.005;
  const Conditions before = scene.at(seconds - kStep), after = scene.at(seconds + kStep);
  const Conditions now = scene.at(seconds);
  // Central difference over 10 ms: roll moving from 10 to 10.5 degrees gives 0.5 / 0.01 = 50
  // degrees per second.
  const double roll_rate = (after.roll_deg - before.roll_deg) / (2.0 * kStep);
  const double pitch_rate = (after.pitch_deg - before.pitch_deg) / (2.0 * kStep);
  const double yaw_rate = (after.yaw_deg - before.yaw_deg) / (2.0 * kStep);
  const double cr = std::cos(now.roll_deg * kRadPerDeg), sr = std::sin(now.roll_deg * kRadPerDeg);
  const double cp = std::cos(now.pitch_deg * kRadPerDeg), sp = std::sin(now.pitch_deg * kRadPerDeg);
  // Euler-angle rates to body rates for the Z-Y-X order.
  return {roll_rate - yaw_rate * sp, pitch_rate * cr + yaw_rate * sr * cp,
          -pitch_rate * sr + yaw_rate * cr * cp};
}

}  // namespace sim
