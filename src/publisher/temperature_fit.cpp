#include "temperature_fit.h"

#include <cmath>

#include "derived/room_climate.h"

namespace publisher {
namespace {

// Below this spread of (T_cpu - T_room) over the points, two points are one.
constexpr double kLeastSpreadC = 1.0;
// The processor must be this much warmer than the room for a point to show its heat.
constexpr double kLeastHeatingC = 1.0;

constexpr double kLagCandidatesS[] = {60, 90, 120, 150, 180, 210, 240, 300, 360, 420, 480, 600};

// The root-mean-square distance of the points (x, y) from their least-squares line.
double LineResidual(std::span<const double> x, std::span<const BoardSample> samples) {
  const double n = static_cast<double>(x.size());
  double mean_x = 0, mean_y = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    mean_x += x[i] / n;
    mean_y += samples[i].board_c / n;
  }
  double sxx = 0, sxy = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double dx = x[i] - mean_x, dy = samples[i].board_c - mean_y;
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
  }
  if (sxx <= 0) return std::sqrt(syy / n);
  return std::sqrt(std::max(0.0, syy - sxy * sxy / sxx) / n);
}

}  // namespace

std::vector<double> LaggedCpu(std::span<const BoardSample> samples, double lag_s) {
  CpuTemperatureFilter filter(lag_s);
  std::vector<double> lagged;
  lagged.reserve(samples.size());
  for (const BoardSample& sample : samples)
    lagged.push_back(filter.Update(sample.cpu_c, static_cast<uint64_t>(sample.seconds * 1e9)));
  return lagged;
}

double EstimateLag(std::span<const BoardSample> samples) {
  double best_lag = kDefaultThermalLagS;
  double best = INFINITY;
  for (const double lag : kLagCandidatesS) {
    const double residual = LineResidual(LaggedCpu(samples, lag), samples);
    if (residual < best) {
      best = residual;
      best_lag = lag;
    }
  }
  return best_lag;
}

double RoomTemperature(double k, double offset_c, double board_c, double cpu_c) {
  return (board_c - k * cpu_c) / (1.0 - k) + offset_c;
}

// In steady state the board's excess over the room is y = T_board - T_room = k x + b with
// x = T_cpu - T_room and b = -(1 - k) offset: a straight line through the points.
std::optional<TemperatureCalibration> FitTemperature(std::span<const TemperaturePoint> points,
                                                     std::string* why) {
  if (points.empty()) {
    *why = "no points";
    return std::nullopt;
  }
  const double n = static_cast<double>(points.size());
  double mean_x = 0, mean_y = 0;
  for (const TemperaturePoint& p : points) {
    mean_x += (p.cpu_c - p.room_c) / n;
    mean_y += (p.board_c - p.room_c) / n;
  }
  double sxx = 0, sxy = 0;
  for (const TemperaturePoint& p : points) {
    const double dx = p.cpu_c - p.room_c - mean_x;
    sxx += dx * dx;
    sxy += dx * (p.board_c - p.room_c - mean_y);
  }
  TemperatureCalibration fit;
  double b = 0;
  if (points.size() == 1 || std::sqrt(sxx / n) < kLeastSpreadC / 2) {
    // One processor temperature: k alone, through the origin.
    if (mean_x < kLeastHeatingC) {
      *why = "the processor is not warmer than the room";
      return std::nullopt;
    }
    fit.k = mean_y / mean_x;
  } else {
    fit.k = sxy / sxx;
    b = mean_y - fit.k * mean_x;
  }
  if (!(fit.k >= 0 && fit.k < 1)) {
    *why = "k would be " + std::to_string(fit.k) + ", outside 0 to 1 (is the room's temperature right?)";
    return std::nullopt;
  }
  fit.offset_c = -b / (1.0 - fit.k);
  double squares = 0;
  for (const TemperaturePoint& p : points) {
    const double error = RoomTemperature(fit.k, fit.offset_c, p.board_c, p.cpu_c) - p.room_c;
    squares += error * error;
  }
  fit.residual_c = std::sqrt(squares / n);
  fit.points.assign(points.begin(), points.end());
  return fit;
}

}  // namespace publisher
