#include "derived/reference_fit.h"

#include <Eigen/Core>
#include <cmath>

namespace publisher {
namespace {

// Samples come once a minute: a forgetting factor of 0.999 remembers about the last 17 hours, so
// the fit follows a board moved to another case but not the noise of an afternoon.
constexpr double kForgetting = 0.999;
// Without a calibration nothing is known of k and b; with one, a little.
constexpr double kUnknownVariance = 1e4;
// A board whose load does not change tells nothing of k apart from b, and forgetting would swell
// the covariance along that direction without end (until it overflows): the covariance forgets
// only while it is below what nothing known means.
constexpr double kMostVariance = 2 * kUnknownVariance;
constexpr double kCalibratedVariance = 1e-2;
// The errors' mean square follows about the last half hour's samples.
constexpr double kQualityWeight = 1.0 / 30.0;
// A fit from fewer samples than this is not yet the board's.
constexpr uint64_t kLeastSamples = 10;

Eigen::Map<Eigen::Vector2d> AsVector(std::array<double, 2>& v) {
  return Eigen::Map<Eigen::Vector2d>(v.data());
}
Eigen::Map<Eigen::Matrix2d> AsMatrix(std::array<double, 4>& m) {
  return Eigen::Map<Eigen::Matrix2d>(m.data());
}

}  // namespace

ReferenceFit::ReferenceFit(const std::optional<TemperatureCalibration>& start)
    : lag_s_(start ? start->lag_s : kDefaultThermalLagS) {
  AsMatrix(p_) = Eigen::Matrix2d::Identity() * (start ? kCalibratedVariance : kUnknownVariance);
  if (start) {
    theta_ = {start->k, -(1.0 - start->k) * start->offset_c};
    // A calibration is a fit to judge from the first sample.
    samples_ = kLeastSamples;
  }
}

void ReferenceFit::Add(double board_c, double lagged_cpu_c, double room_c) {
  Eigen::Map<Eigen::Vector2d> theta = AsVector(theta_);
  Eigen::Map<Eigen::Matrix2d> p = AsMatrix(p_);
  const Eigen::Vector2d phi(lagged_cpu_c - room_c, 1.0);
  const double error = (board_c - room_c) - phi.dot(theta);
  // The error of the fit before this sample, in the room's temperature (the board's error over
  // 1 - k), once there is a fit to judge.
  if (Fit()) {
    const double room_error = error / (1.0 - theta_[0]);
    mean_square_c2_ =
        judged_ == 0
            ? room_error * room_error
            : mean_square_c2_ + kQualityWeight * (room_error * room_error - mean_square_c2_);
    ++judged_;
  }
  const double forgetting = p.trace() < kMostVariance ? kForgetting : 1.0;
  const Eigen::Vector2d p_phi = p * phi;
  const Eigen::Vector2d gain = p_phi / (forgetting + phi.dot(p_phi));
  theta += gain * error;
  const Eigen::Matrix2d updated = (p - gain * p_phi.transpose()) / forgetting;
  p = (updated + updated.transpose()) / 2;  // kept symmetric against rounding
  ++samples_;
}

std::optional<TemperatureCalibration> ReferenceFit::Fit() const {
  const double k = theta_[0];
  if (samples_ < kLeastSamples || !(k >= 0 && k < 1)) return std::nullopt;
  TemperatureCalibration fit;
  fit.k = k;
  fit.offset_c = -theta_[1] / (1.0 - k);
  fit.residual_c = std::sqrt(mean_square_c2_);
  fit.lag_s = lag_s_;
  return fit;
}

std::optional<double> ReferenceFit::Quality() const {
  if (judged_ == 0) return std::nullopt;
  return std::sqrt(mean_square_c2_);
}

}  // namespace publisher
