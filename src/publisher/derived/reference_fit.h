// The board's calibration refined continuously from a thermometer in the same room: recursive
// least squares on the line the board's heating follows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "calibration_file.h"

namespace publisher {

class ReferenceFit {
 public:
  // From a calibration, or from none (k and the offset unknown).
  explicit ReferenceFit(const std::optional<TemperatureCalibration>& start);

  // One sample: the board's temperature, the processor's through the board's lag, and the room's
  // as the reference thermometer gives it.
  void Add(double board_c, double lagged_cpu_c, double room_c);

  // The fit once it rests on enough samples and keeps k within 0 to 1; none before.
  std::optional<TemperatureCalibration> Fit() const;
  // The root-mean-square of the recent errors in the room's temperature that the fit made before
  // each sample (about the last half hour's); none before there is a fit.
  std::optional<double> Quality() const;

 private:
  // theta = (k, b) of T_board - T_room = k (T_cpu - T_room) + b, and its covariance (by columns).
  std::array<double, 2> theta_{};
  std::array<double, 4> p_{};
  double lag_s_;
  uint64_t samples_ = 0;
  uint64_t judged_ = 0;  // samples the fit was judged on
  double mean_square_c2_ = 0;
};

}  // namespace publisher
