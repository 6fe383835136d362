// The processor's temperature as the kernel's thermal zone gives it: millidegrees Celsius, one
// number and a newline.
#pragma once

#include <optional>
#include <string_view>

namespace publisher {

std::optional<double> ParseThermalZone(std::string_view text);

// Opens and reads the thermal zone's file at `path` afresh (its value is made at each read); none
// when it cannot be read or holds no temperature.
std::optional<double> ReadCpuTemperatureC(const char* path);

}  // namespace publisher
