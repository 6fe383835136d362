#include "derived/dew_point.h"

#include <cmath>

namespace publisher {
namespace {

// Magnus coefficients over water, Alduchov and Eskridge, "Improved Magnus form approximation of
// saturation vapor pressure", J. Appl. Meteor. 35 (1996): within 0.4 % from -40 to 50 degC.
constexpr double kMagnusA = 17.625;
constexpr double kMagnusBC = 243.04;
constexpr double kMagnusHpa = 6.1094;

}  // namespace

double SaturationVapourPressureHpa(double temperature_c) {
  return kMagnusHpa * std::exp(kMagnusA * temperature_c / (kMagnusBC + temperature_c));
}

std::optional<double> DewPointC(double temperature_c, double humidity_pct) {
  if (!(humidity_pct > 0.0)) return std::nullopt;
  const double gamma =
      std::log(humidity_pct / 100.0) + kMagnusA * temperature_c / (kMagnusBC + temperature_c);
  return kMagnusBC * gamma / (kMagnusA - gamma);
}

}  // namespace publisher
