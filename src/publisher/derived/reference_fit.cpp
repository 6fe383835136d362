#include "derived/reference_fit.h"

#include <cmath>

namespace publisher {
namespace {

// Samples come once a minute: a forgetting factor of 0.999 remembers about the last 17 hours, so
// the fit follows a board moved to another case but not the noise of an afternoon.
constexpr double kForgetting = 0.999;
// Without a calibration nothing is known of k and b; with one, a little.
constexpr double kUnknownVariance = 1e4;
constexpr double kCalibratedVariance = 1e-2;
// The errors' mean square follows about the last half hour's samples.
constexpr double kQualityWeight = 1.0 / 30.0;
// A fit from fewer samples than this is not yet the board's.
constexpr uint64_t kLeastSamples = 10;

}  // namespace

ReferenceFit::ReferenceFit(const std::optional<TemperatureCalibration>& start)
    : lag_s_(start ? start->lag_s : kDefaultThermalLagS) {
  const double variance = start ? kCalibratedVariance : kUnknownVariance;
  p_[0][0] = p_[1][1] = variance;
  if (start) {
    k_ = start->k;
    b_ = -(1.0 - start->k) * start->offset_c;
    // A calibration is a fit to judge from the first sample.
    samples_ = kLeastSamples;
  }
}

void ReferenceFit::Add(double board_c, double lagged_cpu_c, double room_c) {
  const double x = lagged_cpu_c - room_c;
  const double y = board_c - room_c;
  const double error = y - (k_ * x + b_);
  // The error of the fit before this sample, in the room's temperature (the board's error over
  // 1 - k), once there is a fit to judge.
  if (samples_ >= kLeastSamples && k_ >= 0 && k_ < 1) {
    const double room_error = error / (1.0 - k_);
    mean_square_c2_ = judged_ == 0 ? room_error * room_error
                                   : mean_square_c2_ + kQualityWeight * (room_error * room_error - mean_square_c2_);
    ++judged_;
  }
  // phi = (x, 1); gain = P phi / (lambda + phi' P phi); P = (P - gain phi' P) / lambda.
  const double p_phi0 = p_[0][0] * x + p_[0][1];
  const double p_phi1 = p_[1][0] * x + p_[1][1];
  const double denominator = kForgetting + x * p_phi0 + p_phi1;
  const double gain0 = p_phi0 / denominator;
  const double gain1 = p_phi1 / denominator;
  k_ += gain0 * error;
  b_ += gain1 * error;
  const double p00 = (p_[0][0] - gain0 * p_phi0) / kForgetting;
  const double p01 = (p_[0][1] - gain0 * p_phi1) / kForgetting;
  const double p10 = (p_[1][0] - gain1 * p_phi0) / kForgetting;
  const double p11 = (p_[1][1] - gain1 * p_phi1) / kForgetting;
  p_[0][0] = p00;
  p_[0][1] = (p01 + p10) / 2;  // kept symmetric against rounding
  p_[1][0] = p_[0][1];
  p_[1][1] = p11;
  ++samples_;
}

std::optional<TemperatureCalibration> ReferenceFit::Fit() const {
  if (samples_ < kLeastSamples || !(k_ >= 0 && k_ < 1)) return std::nullopt;
  TemperatureCalibration fit;
  fit.k = k_;
  fit.offset_c = -b_ / (1.0 - k_);
  fit.residual_c = std::sqrt(mean_square_c2_);
  fit.lag_s = lag_s_;
  return fit;
}

std::optional<double> ReferenceFit::Quality() const {
  if (judged_ == 0) return std::nullopt;
  return std::sqrt(mean_square_c2_);
}

}  // namespace publisher
