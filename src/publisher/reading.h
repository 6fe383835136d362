// One report cycle as the publisher's stages and outputs see it: typed values in the record's
// units, each chip's state, and the values derived from them.
#ifndef ENVMON_PUBLISHER_READING_H_
#define ENVMON_PUBLISHER_READING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "DEV_Chips.h"

namespace publisher {

// Ok, or why the chip's values are null; from best to worst: an interval's state gives each chip
// the worst of its cycles.
enum class ChipState { kOk, kSaturated, kOutOfRange, kFailing, kStuck, kAbsent, kWrongChip };
// The record's word: "ok", "saturated", "out_of_range", "failing", "stuck", "absent",
// "wrong_chip".
const char* ChipStateName(ChipState state);

inline constexpr std::size_t kChipCount = DEV_CHIP_COUNT;
// Indexed by DEV_Chip; every chip ok unless told otherwise.
using ChipStates = std::array<ChipState, kChipCount>;

struct Vector3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// A value that is not a real measurement of this cycle is nullopt; the chip's state says why.
struct Reading {
  uint64_t time_ns = 0;  // lguTimestamp at the end of the cycle
  uint64_t cycle = 0;    // from 1, per run
  uint64_t seq = 0;      // the record's number in the output it goes to, from 1

  // Measured
  std::optional<double> pressure_hpa;
  std::optional<double> temperature_c;
  std::optional<double> humidity_pct;
  std::optional<uint16_t> illuminance_lx;  // whole lux, as the driver computes it
  std::optional<int32_t> uv_count;
  std::optional<uint16_t> voc_raw;
  std::optional<float> roll_deg;
  std::optional<float> pitch_deg;
  std::optional<float> yaw_deg;  // the console's: from magnetic north, turned by 180°
  std::optional<Vector3> acceleration_g;
  std::optional<Vector3> rotation_dps;  // less the gyroscope offset
  std::optional<Vector3> magnetic_ut;   // Y and Z negated by the driver, as the filter takes it
  // The cycle's own AK09916 sample, not averaged, in the accelerometer's axes: what the compass's
  // calibration fits. Not in the records.
  std::optional<Vector3> field_sample_ut;

  // The processor's temperature as its thermal zone read in this cycle; none without a zone.
  std::optional<double> cpu_temperature_c;

  // Derived (derived/derived_stages.h)
  // The BME280's own temperature and humidity, which the room's replace in temperature_c and
  // humidity_pct once the board is calibrated (temperature_compensated).
  std::optional<double> board_temperature_c;
  std::optional<double> board_humidity_pct;
  bool temperature_compensated = false;
  // With the board's altitude given, and only then in the record.
  bool altitude_given = false;
  std::optional<double> sea_level_pressure_hpa;
  // With a reference thermometer, and only then in the record: the recent errors of the fit.
  bool reference_given = false;
  std::optional<double> calibration_error_c;
  std::optional<double> dew_point_c;
  std::optional<double> uv_index;
  std::optional<int> voc_index;  // none until the index is available
  std::optional<double> heading_deg;  // 0 to 360, north 0, east 90 (derived/heading.h)

  ChipStates chips{};
  bool averages_warming_up = false;  // the motion averaging rings are still filling
  bool voc_warming_up = false;       // the VOC index is not yet meaningful
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_READING_H_
