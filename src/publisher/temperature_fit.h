// The self-heating fit: k and the offset of T_room = (T_board - k T_cpu) / (1 - k) + offset from
// points where the room's temperature was known.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calibration_file.h"

namespace publisher {

// One point fits k alone (no offset); two or more fit k and the offset by least squares. None
// when the points cannot give a k from 0 to 1 (the board no warmer than the room, every point at
// the same processor temperature); `why` then says why, one phrase.
std::optional<TemperatureCalibration> FitTemperature(std::span<const TemperaturePoint> points,
                                                     std::string* why);

// One cycle of a calibration's reading: the board's temperature and the processor's as its
// thermal zone gave it, at board time `seconds`.
struct BoardSample {
  double seconds = 0;
  double board_c = 0;
  double cpu_c = 0;
};

// The processor's temperature of each sample through the board's lag, from a board settled at
// the first.
std::vector<double> LaggedCpu(std::span<const BoardSample> samples, double lag_s);

// Of the lags a board may have (one to ten minutes), the one through which the processor's
// temperature explains the board's best by a straight line, over samples of a room whose
// temperature holds while the processor's load changes.
double EstimateLag(std::span<const BoardSample> samples);

// The room's temperature that a calibration makes of the board's and the processor's.
double RoomTemperature(double k, double offset_c, double board_c, double cpu_c);

}  // namespace publisher
