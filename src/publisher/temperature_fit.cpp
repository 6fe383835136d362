#include "temperature_fit.h"

#include <cmath>

namespace publisher {
namespace {

// Below this spread of (T_cpu - T_room) over the points, two points are one.
constexpr double kLeastSpreadC = 1.0;
// The processor must be this much warmer than the room for a point to show its heat.
constexpr double kLeastHeatingC = 1.0;

}  // namespace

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
