#include "compass/attitude_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace publisher {

namespace {

constexpr double kRadPerDeg = std::numbers::pi / 180.0;

double Norm(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vector3 Scaled(const Vector3& v, double k) { return {v.x * k, v.y * k, v.z * k}; }
Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vector3 Sum(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

}  // namespace

void AttitudeFilter::Step(const Vector3& acceleration_g, const Vector3& rotation_dps,
                          const std::optional<Vector3>& field_ut, double seconds) {
  // The rotation matrix's rows from the quaternion: board to earth.
  const double r11 = 1 - 2 * (y_ * y_ + z_ * z_), r12 = 2 * (x_ * y_ - w_ * z_),
               r13 = 2 * (x_ * z_ + w_ * y_);
  const double r21 = 2 * (x_ * y_ + w_ * z_), r22 = 1 - 2 * (x_ * x_ + z_ * z_),
               r23 = 2 * (y_ * z_ - w_ * x_);
  const double r31 = 2 * (x_ * z_ - w_ * y_), r32 = 2 * (y_ * z_ + w_ * x_),
               r33 = 1 - 2 * (x_ * x_ + y_ * y_);
  const double a_norm = Norm(acceleration_g);
  const double m_norm = field_ut ? Norm(*field_ut) : 0.0;

  if (!started_) {
    started_ = true;
    if (a_norm > 0.0) {
      const Vector3 a = Scaled(acceleration_g, 1.0 / a_norm);
      const double roll = std::atan2(a.y, a.z);
      const double pitch = std::atan2(-a.x, std::hypot(a.y, a.z));
      double yaw = 0.0;
      if (m_norm > 0.0) {
        // The field levelled by the roll, then the pitch: its horizontal part gives the yaw.
        const Vector3& m = *field_ut;
        const double cr = std::cos(roll), sr = std::sin(roll);
        const double cp = std::cos(pitch), sp = std::sin(pitch);
        const double y1 = cr * m.y - sr * m.z, z1 = sr * m.y + cr * m.z;
        const double x2 = cp * m.x + sp * z1;
        yaw = std::atan2(-y1, x2);
      }
      const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
      const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
      const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
      w_ = cr * cp * cy + sr * sp * sy;
      x_ = sr * cp * cy - cr * sp * sy;
      y_ = cr * sp * cy + sr * cp * sy;
      z_ = cr * cp * sy - sr * sp * cy;
      return;
    }
  }

  // The error: how far the measured up (and north) lie from where the estimate predicts them.
  Vector3 error;
  if (a_norm > 0.0) {
    const Vector3 up_predicted{r31, r32, r33};
    error = Sum(error, Cross(Scaled(acceleration_g, 1.0 / a_norm), up_predicted));
  }
  if (m_norm > 0.0) {
    // The field in the earth's frame: its horizontal part should point north. The error is a
    // turn about up alone, of the sine of the angle between them whatever the field's dip, so
    // the field never tilts the estimate and the heading settles as fast as the tilt.
    const Vector3& m = *field_ut;
    const double hx = r11 * m.x + r12 * m.y + r13 * m.z;
    const double hy = r21 * m.x + r22 * m.y + r23 * m.z;
    const double horizontal = std::hypot(hx, hy);
    if (horizontal > 0.0) error = Sum(error, Scaled(Vector3{r31, r32, r33}, -hy / horizontal));
  }
  integral_ = Sum(integral_, Scaled(error, kIntegralPerSecondSquared * seconds));
  // The proportional pull over the whole step takes away the share 1 − exp(−kP·step) of the
  // error, as the continuous pull does in that time: a long step neither overshoots nor settles
  // sooner than a short one.
  const double pull =
      seconds > 0.0 ? -std::expm1(-kProportionalPerSecond * seconds) / seconds : 0.0;
  const Vector3 rate = Sum(Sum(Scaled(rotation_dps, kRadPerDeg), Scaled(error, pull)), integral_);

  // Turned by the rate over the whole step: q ⊗ (cos ½θ, sin ½θ · axis), exact for any step.
  const double angle = Norm(rate) * seconds;
  if (angle > 0.0) {
    const Vector3 axis = Scaled(rate, 1.0 / Norm(rate));
    const double c = std::cos(angle / 2), s = std::sin(angle / 2);
    const double dw = c, dx = s * axis.x, dy = s * axis.y, dz = s * axis.z;
    const double w = w_ * dw - x_ * dx - y_ * dy - z_ * dz;
    const double x = w_ * dx + x_ * dw + y_ * dz - z_ * dy;
    const double y = w_ * dy - x_ * dz + y_ * dw + z_ * dx;
    const double z = w_ * dz + x_ * dy - y_ * dx + z_ * dw;
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w_ = w / n, x_ = x / n, y_ = y / n, z_ = z / n;
  }
}

Attitude AttitudeFilter::attitude() const {
  const double r11 = 1 - 2 * (y_ * y_ + z_ * z_), r21 = 2 * (x_ * y_ + w_ * z_);
  const double r31 = 2 * (x_ * z_ - w_ * y_), r32 = 2 * (y_ * z_ + w_ * x_),
               r33 = 1 - 2 * (x_ * x_ + y_ * y_);
  return {std::atan2(r32, r33) / kRadPerDeg, -std::asin(std::clamp(r31, -1.0, 1.0)) / kRadPerDeg,
          std::atan2(r21, r11) / kRadPerDeg};
}

}  // namespace publisher
