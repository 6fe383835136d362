// The air pressure reduced to sea level, as weather services report it, so that the board's value
// matches a weather report wherever the board stands.
#pragma once

namespace publisher {

// The barometric formula with the standard temperature gradient (0.0065 K/m) from the station's
// pressure `pressure_hpa` at `altitude_m` above sea level and its air temperature `temperature_c`
// (the room's): p0 = p (1 - 0.0065 h / (T + 0.0065 h + 273.15))^-5.25588.
double SeaLevelPressureHpa(double pressure_hpa, double temperature_c, double altitude_m);

}  // namespace publisher
