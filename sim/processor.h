// The Pi's processor under the board: its temperature follows a load profile, and its heat
// reaches the board's air with a lag, so the board's BME280 reads warmer and drier than the room.
#pragma once

#include <memory>
#include <string_view>

#include "scene.h"

namespace sim {

enum class CpuLoad { Idle, Busy, Steps };

struct Heating {
  CpuLoad load = CpuLoad::Steps;
  // The share of the processor's excess over the room that reaches the board's air, 0 to 1.
  double k = 0.25;
  // The board's thermal lag: the time constant with which its air follows the processor.
  double lag_seconds = 180.0;
};

// The processor's temperature under the load profile: idle about 45 °C, busy about 75 °C; the
// steps profile repeats every two hours (idle, a step to busy, a ramp down, a ramp to a middle
// load, a step down), its first step five minutes in.
double cpu_temperature_c(CpuLoad load, double seconds);
// That temperature through a first-order lag of `lag_seconds`, from a board settled at time 0.
double lagged_cpu_temperature_c(CpuLoad load, double lag_seconds, double seconds);

// `room` with the processor under the board: the conditions' temperature and humidity become the
// board's air (its own parts add a few tenths of a degree), the room's own are kept beside them, and the processor's temperature is set.
std::unique_ptr<Scene> heated_board(std::unique_ptr<Scene> room, const Heating& heating,
                                    uint64_t seed);

}  // namespace sim
