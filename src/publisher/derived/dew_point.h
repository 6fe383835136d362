// The dew point of the air the BME280 measures.
#pragma once

#include <optional>

namespace publisher {

// Water vapour's saturation pressure over water at `temperature_c`, by the same Magnus formula.
double SaturationVapourPressureHpa(double temperature_c);

// Magnus formula over water; no dew point exists for a relative humidity of 0 % (or below).
std::optional<double> DewPointC(double temperature_c, double humidity_pct);

}  // namespace publisher
