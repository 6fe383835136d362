// One cycle's readings as one record: a JSON object with SI units, nulls for failing chips.
#ifndef ENVMON_PUBLISHER_RECORD_H_
#define ENVMON_PUBLISHER_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "DEV_Chips.h"

namespace publisher {

// From best to worst: an interval's state gives each chip the worst of its cycles.
enum class ChipState { kOk, kFailing };

inline constexpr std::size_t kChipCount = DEV_CHIP_COUNT;
// Indexed by DEV_Chip; every chip ok unless told otherwise.
using ChipStates = std::array<ChipState, kChipCount>;

// Averaged raw axis counts, as the motion unit delivers them.
struct Axes {
  int16_t x = 0;
  int16_t y = 0;
  int16_t z = 0;
};

// What one cycle read, in the drivers' own units.
struct Reading {
  uint64_t time_ns = 0;  // lguTimestamp at the cycle
  uint64_t seq = 0;      // from 1, per run
  double pressure_hpa = 0.0;
  double temperature_c = 0.0;
  double humidity_pct = 0.0;
  uint16_t lux = 0;
  int32_t uv_count = 0;
  uint16_t voc_raw = 0;
  std::optional<int> voc_index;  // none until the index is available
  float roll_deg = 0.0f;
  float pitch_deg = 0.0f;
  float yaw_deg = 0.0f;
  Axes accel;
  Axes gyro;  // less the gyroscope offset
  Axes mag;   // Y and Z negated by the driver
  ChipStates chips{};
  bool averages_warming_up = false;  // the motion averaging rings are still filling
  bool voc_warming_up = false;       // the VOC index is not yet meaningful
};

// Keys in the order a reader looks for them: time first.
using Record = nlohmann::ordered_json;

// Every key is always present; a value whose chip is failing is null. Numbers carry the console's
// precision (two decimals) or, for the motion axes, enough decimals to tell one count from the
// next. "warming_up" is true while any value is still settling. The MQTT queue may add "dropped".
// Motion values are null while the averaging rings fill: the unit divides by eight from the
// first sample, so those values ramp up from zero and are not the board's.
Record MakeRecord(const Reading& reading);

// The decimals a reading's values carry in a record (0 for whole counts).
int RecordDecimals(DEV_Reading reading);

// `value` rounded to `decimals` as printf rounds it, as the nearest double (whose shortest form
// has those decimals and no more).
double Rounded(double value, int decimals);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_RECORD_H_
