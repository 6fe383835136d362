// The board's calibration on disk: the temperature's self-heating fit and the compass's hard- and
// soft-iron correction, in one small JSON file beside the VOC state. It belongs to one board (the
// SGP40's serial number), carries a format version, and is replaced atomically.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publisher {

inline constexpr int kCalibrationFormatVersion = 1;

// The board's thermal lag, the time constant with which its air follows the processor, until a
// calibration at two loads measures it.
inline constexpr double kDefaultThermalLagS = 180.0;

// One reading of `calibrate --room-temperature`: the board's and the (smoothed) processor's
// temperatures over the reading, and the room's as the user measured it.
struct TemperaturePoint {
  double board_c = 0;
  double cpu_c = 0;
  double room_c = 0;
};

// The board sits between the room and the processor: T_board = T_room + k (T_cpu - T_room) in
// steady state, so T_room = (T_board - k T_cpu) / (1 - k) + offset.
struct TemperatureCalibration {
  double k = 0;          // 0 <= k < 1
  double offset_c = 0;   // what k does not explain
  double residual_c = 0; // the fit's root-mean-square error in the room's temperature
  double lag_s = kDefaultThermalLagS;
  std::vector<TemperaturePoint> points;  // the points the fit was made from, if any
};

// The magnetometer's correction: field = soft_iron * (raw - hard_iron).
struct CompassCalibration {
  std::array<double, 3> hard_iron_ut{};
  std::array<std::array<double, 3>, 3> soft_iron{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
};

struct Calibration {
  std::optional<TemperatureCalibration> temperature;
  std::optional<CompassCalibration> compass;
};

enum class CalibrationProblem {
  kNone,
  kMissing,  // not calibrated yet
  kUnreadable,
  kCorrupt,
  kWrongVersion,
  kOtherBoard,
};

struct CalibrationLoad {
  std::optional<Calibration> calibration;  // set exactly when the file can be used
  CalibrationProblem problem = CalibrationProblem::kNone;
  std::string reason;  // why it cannot be used, one line; empty when it can
};

// `serial` is the SGP40's 48-bit serial number.
std::string EncodeCalibration(const Calibration& calibration, uint64_t serial);
CalibrationLoad DecodeCalibration(std::string_view text, uint64_t serial);

// The reason, when there is one, names the path.
CalibrationLoad LoadCalibrationFile(const std::string& path, uint64_t serial);
// nullopt when saved, otherwise the reason (one line, naming the path).
std::optional<std::string> SaveCalibrationFile(const std::string& path,
                                               const Calibration& calibration, uint64_t serial);

}  // namespace publisher
