#include "derived/sea_level_pressure.h"

#include <cmath>

namespace publisher {
namespace {

// The standard atmosphere's temperature gradient in its lowest layer, and its exponent
// g M / (R L) = 9.80665 * 0.0289644 / (8.31447 * 0.0065).
constexpr double kLapseRateKPerM = 0.0065;
constexpr double kExponent = 5.25588;
constexpr double kZeroCelsiusK = 273.15;

}  // namespace

double SeaLevelPressureHpa(double pressure_hpa, double temperature_c, double altitude_m) {
  const double rise_k = kLapseRateKPerM * altitude_m;
  return pressure_hpa * std::pow(1.0 - rise_k / (temperature_c + rise_k + kZeroCelsiusK), -kExponent);
}

}  // namespace publisher
