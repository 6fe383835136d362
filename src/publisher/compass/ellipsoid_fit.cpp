/*
 * Derives the magnetometer's hard- and soft-iron correction from samples taken while the board is
 * turned, and judges whether to keep it. FitEllipsoid solves for a quadric in centred, scaled
 * coordinates, reads the offset from its centre and the matrix from its shape, then runs the
 * samples back through Calibrated to measure the remaining error. Coverage looks only at the
 * directions of the samples, and RefusalOf weighs it together with the fit. The functions share no
 * state.
 */
#include "compass/ellipsoid_fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace publisher {

namespace {

Eigen::Vector3d AsEigen(const Vector3& v) { return {v.x, v.y, v.z}; }

// The nine terms of the quadric a·x² + b·y² + c·z² + 2d·xy + 2e·xz + 2f·yz + 2g·x + 2h·y + 2i·z
// = 1, and the least samples that determine them.
constexpr int kQuadricTerms = 9;

std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * share);
  return text;
}

}  // namespace

// The offset must come off before the matrix is applied, because the fit's matrix describes the
// shape about its centre.
Vector3 Calibrated(const CompassCalibration& calibration, const Vector3& measured_ut) {
  const auto& h = calibration.hard_iron_ut;
  const double d[3] = {measured_ut.x - h[0], measured_ut.y - h[1], measured_ut.z - h[2]};
  double out[3];
  for (int row = 0; row < 3; ++row) {
    const auto& m = calibration.soft_iron[row];
    out[row] = m[0] * d[0] + m[1] * d[1] + m[2] * d[2];
  }
  return {out[0], out[1], out[2]};
}

std::optional<EllipsoidFit> FitEllipsoid(const std::vector<Vector3>& samples_ut) {
  // At least 18 samples, twice the unknowns, so that the residual says something: nine could be
  // met exactly by any noise.
  if (samples_ut.size() < 2 * kQuadricTerms) return std::nullopt;
  // The samples centred and scaled first, so that the quadric's terms are of one size.
  const Eigen::Vector3d box = AsEigen(BoxCentre(samples_ut));
  double scale = 0.0;
  for (const auto& s : samples_ut) scale = std::max(scale, (AsEigen(s) - box).norm());
  // Zero when all samples are equal; the division below needs a positive scale.
  if (scale <= 0.0) return std::nullopt;
  Eigen::MatrixXd design(samples_ut.size(), kQuadricTerms);
  for (size_t row = 0; row < samples_ut.size(); ++row) {
    const Eigen::Vector3d p = (AsEigen(samples_ut[row]) - box) / scale;
    // The factors of 2 let the solution's entries go straight into the symmetric matrix `a` and
    // the vector `linear`.
    design.row(static_cast<Eigen::Index>(row)) << p.x() * p.x(), p.y() * p.y(), p.z() * p.z(),
        2 * p.x() * p.y(), 2 * p.x() * p.z(), 2 * p.y() * p.z(), 2 * p.x(), 2 * p.y(), 2 * p.z();
  }
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(design);
  // Samples in one plane or along a line make columns dependent, so the rank falls below nine and
  // no single quadric is determined.
  if (qr.rank() < kQuadricTerms) return std::nullopt;
  const Eigen::VectorXd q = qr.solve(Eigen::VectorXd::Ones(design.rows()));
  Eigen::Matrix3d a;
  a << q(0), q(3), q(4), q(3), q(1), q(5), q(4), q(5), q(2);
  const Eigen::Vector3d linear(q(6), q(7), q(8));
  // (p − c)ᵀ·A·(p − c) = 1 + cᵀ·A·c, with c = −A⁻¹·linear.
  const Eigen::FullPivLU<Eigen::Matrix3d> lu(a);
  if (!lu.isInvertible()) return std::nullopt;
  const Eigen::Vector3d centre = -lu.solve(linear);
  const double k = 1.0 + centre.dot(a * centre);
  // Written as a negation so that a NaN is refused too; the same goes for the eigenvalue test
  // below.
  if (!(k > 0.0)) return std::nullopt;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> shape(a / k);
  // Only three positive eigenvalues make an ellipsoid; a negative one would mean a hyperboloid,
  // and its square root would not be real.
  if (shape.info() != Eigen::Success || !(shape.eigenvalues().minCoeff() > 0.0))
    return std::nullopt;
  // The ellipsoid's shape M = A/k; M^½ maps it onto the unit sphere. Scaled to determinant one,
  // it keeps the volume, and the sphere's radius is det(M)^(−1/6).
  const Eigen::Matrix3d root = shape.operatorSqrt();
  const double det = shape.eigenvalues().prod();
  const double radius = std::pow(det, -1.0 / 6.0);
  // For semi-axes 1, 2 and 4 the eigenvalues are 1, 1/4 and 1/16, det is 1/64 and the radius 2.
  // The matrix is then diag(2, 1, 0.5), which takes the end of each axis to distance 2.
  const Eigen::Matrix3d soft = root * radius;

  EllipsoidFit fit;
  // Back to µT: the centre and the radius need the scale, the matrix has no unit and does not.
  const Eigen::Vector3d offset = box + centre * scale;
  fit.calibration.hard_iron_ut = {offset.x(), offset.y(), offset.z()};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) fit.calibration.soft_iron[row][col] = soft(row, col);
  fit.field_ut = radius * scale;
  double squares = 0.0;
  for (const auto& s : samples_ut) {
    const double off = AsEigen(Calibrated(fit.calibration, s)).norm() - fit.field_ut;
    squares += off * off;
  }
  fit.residual_share = std::sqrt(squares / static_cast<double>(samples_ut.size())) / fit.field_ut;
  return fit;
}

// The midpoint of the extremes, not the mean, so many samples on one side do not pull it: x from
// -10 to 50 gives 20.
Vector3 BoxCentre(const std::vector<Vector3>& samples_ut) {
  if (samples_ut.empty()) return {};
  Eigen::Vector3d low = AsEigen(samples_ut.front()), high = low;
  for (const auto& s : samples_ut) {
    low = low.cwiseMin(AsEigen(s));
    high = high.cwiseMax(AsEigen(s));
  }
  const Eigen::Vector3d mid = (low + high) / 2.0;
  return {mid.x(), mid.y(), mid.z()};
}

Vector3 HardIronOf(const CompassCalibration& calibration) {
  const auto& h = calibration.hard_iron_ut;
  return {h[0], h[1], h[2]};
}

double Coverage(const std::vector<Vector3>& samples_ut, const Vector3& centre) {
  std::array<bool, kCoverageCells> seen{};
  for (const auto& s : samples_ut) {
    const Eigen::Vector3d d = AsEigen(s) - AsEigen(centre);
    const double length = d.norm();
    // A sample at the centre has no direction and would divide by zero.
    if (!(length > 0.0)) continue;
    // Bands of equal height on the unit sphere have equal area (Archimedes).
    const double z = std::clamp(d.z() / length, -1.0, 1.0);
    // z = 0.2 gives 0.6 · 4 = 2.4, band 2; z = 1 gives 4, which min brings back to the last band,
    // 3.
    const int band =
        std::min(kCoverageBands - 1, static_cast<int>((z + 1.0) / 2.0 * kCoverageBands));
    const double turn = (std::atan2(d.y(), d.x()) + std::numbers::pi) / (2.0 * std::numbers::pi);
    const int sector = std::min(kCoverageSectors - 1, static_cast<int>(turn * kCoverageSectors));
    seen[band * kCoverageSectors + sector] = true;
  }
  return static_cast<double>(std::count(seen.begin(), seen.end(), true)) / kCoverageCells;
}

// Coverage comes first, as too few directions can also be why there is no fit; the missing fit
// must be ruled out before it is dereferenced. With 32 cells, 24 reach the 75 % and 23 do not.
std::string RefusalOf(const std::optional<EllipsoidFit>& fit, double coverage) {
  if (coverage < kLeastCoverage)
    return "the samples cover " + Percent(coverage) + " of the directions, fewer than " +
           Percent(kLeastCoverage) + ": turn the board through more orientations";
  if (!fit) return "the samples fit no ellipsoid: turn the board through more orientations";
  if (fit->residual_share > kLargestResidualShare)
    return "the samples stray " + Percent(fit->residual_share) +
           " of the field from the fit, more than " + Percent(kLargestResidualShare) +
           ": keep the board away from moving iron and magnets";
  if (fit->field_ut < kWeakestFieldUt || fit->field_ut > kStrongestFieldUt) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the field is %.1f µT, outside the earth's %.0f to %.0f µT: a magnet or iron "
                  "nearby distorts it",
                  fit->field_ut, kWeakestFieldUt, kStrongestFieldUt);
    return text;
  }
  return "";
}

}  // namespace publisher
