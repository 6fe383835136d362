// The dew point of the air the BME280 measures.
#pragma once

#include <optional>

namespace publisher {

// Magnus formula over water; no dew point exists for a relative humidity of 0 % (or below).
std::optional<double> DewPointC(double temperature_c, double humidity_pct);

}  // namespace publisher
