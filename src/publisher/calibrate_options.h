// `envmon-publish calibrate ...`: the board's calibration, made once with the service stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "options.h"

namespace publisher {

// Where the service keeps its state (its StateDirectory), for a calibration made by hand.
inline constexpr const char* kServiceCalibrationPath = "/var/lib/envmon/calibration";

struct CalibrateOptions {
  // --calibration, else ENVMON_CALIBRATION, else $STATE_DIRECTORY/calibration, else the service's.
  std::string calibration;
  // --room-temperature: add a point (or two, --with-load) to the temperature's fit. Without it
  // the calibration is shown.
  std::optional<double> room_temperature_c;
  bool with_load = false;
  unsigned minutes = 5;  // how long each point reads
  // `calibrate compass`: the magnetometer's hard and soft iron, from a minute of turning.
  bool compass = false;
};

// argv as main gets it, "calibrate" first after the program's name.
std::variant<CalibrateOptions, ParseExit> ParseCalibrateOptions(int argc, const char* const* argv,
                                                                const EnvironmentLookup& environment);

// Whether the command line asks for `calibrate`.
bool IsCalibrateCommand(int argc, const char* const* argv);

}  // namespace publisher
