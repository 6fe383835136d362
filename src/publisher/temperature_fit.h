// The self-heating fit: k and the offset of T_room = (T_board - k T_cpu) / (1 - k) + offset from
// points where the room's temperature was known.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "calibration_file.h"

namespace publisher {

// One point fits k alone (no offset); two or more fit k and the offset by least squares. None
// when the points cannot give a k from 0 to 1 (the board no warmer than the room, every point at
// the same processor temperature); `why` then says why, one phrase.
std::optional<TemperatureCalibration> FitTemperature(std::span<const TemperaturePoint> points,
                                                     std::string* why);

// The room's temperature that a calibration makes of the board's and the processor's.
double RoomTemperature(double k, double offset_c, double board_c, double cpu_c);

}  // namespace publisher
