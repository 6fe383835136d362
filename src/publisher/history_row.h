// The history's row: the record's numbers flattened into named columns, with each chip's count of
// cycles it was not ok in, and the mean of several rows (an interval's cycles, a minute's rows).
#ifndef ENVMON_PUBLISHER_HISTORY_ROW_H_
#define ENVMON_PUBLISHER_HISTORY_ROW_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "DEV_Chips.h"
#include "record.h"

namespace publisher {

// One column per value of each of the board's readings (DEV_READINGS); an [x, y, z] reading has
// three.
struct HistoryColumn {
  const char* name;  // in the database, the CSV and the JSON
  DEV_Reading reading;
  int component;       // -1 for a number, else the index into the record's x, y, z array
  bool angle;          // averaged on the circle
  const char* metric;  // the Prometheus name
  const char* axis;    // the metric's axis label, or nullptr
  const char* help;    // what it measures, in its unit

  const char* record_key() const { return DEV_READINGS[reading].key; }
  // The record's precision: the database keeps value * 10^decimals.
  int decimals() const { return RecordDecimals(reading); }
};

inline constexpr std::array<HistoryColumn, 27> kHistoryColumns{{
    {"pressure_hpa", DEV_READING_PRESSURE, -1, false, "envmon_pressure_hpa", nullptr,
     "Air pressure in hectopascals"},
    {"sea_level_pressure_hpa", DEV_READING_SEA_LEVEL_PRESSURE, -1, false,
     "envmon_sea_level_pressure_hpa", nullptr, "Air pressure reduced to sea level in hectopascals"},
    {"temperature_c", DEV_READING_TEMPERATURE, -1, false, "envmon_temperature_celsius", nullptr,
     "Air temperature in degrees Celsius"},
    {"humidity_pct", DEV_READING_HUMIDITY, -1, false, "envmon_relative_humidity_percent", nullptr,
     "Relative humidity in percent"},
    {"dew_point_c", DEV_READING_DEW_POINT, -1, false, "envmon_dew_point_celsius", nullptr,
     "Dew point in degrees Celsius"},
    {"board_temperature_c", DEV_READING_BOARD_TEMPERATURE, -1, false,
     "envmon_board_temperature_celsius", nullptr, "The board's own air temperature in degrees Celsius"},
    {"board_humidity_pct", DEV_READING_BOARD_HUMIDITY, -1, false,
     "envmon_board_relative_humidity_percent", nullptr, "The board's own air's relative humidity in percent"},
    {"cpu_temperature_c", DEV_READING_CPU_TEMPERATURE, -1, false, "envmon_cpu_temperature_celsius",
     nullptr, "The processor's temperature in degrees Celsius"},
    {"calibration_error_c", DEV_READING_CALIBRATION_ERROR, -1, false,
     "envmon_calibration_error_celsius", nullptr,
     "The recent error of the calibration against the reference thermometer in degrees Celsius"},
    {"illuminance_lx", DEV_READING_ILLUMINANCE, -1, false, "envmon_illuminance_lux", nullptr,
     "Illuminance in lux"},
    {"uv_count", DEV_READING_UV_COUNT, -1, false, "envmon_uv_count", nullptr,
     "The UV sensor's raw count"},
    {"uv_index", DEV_READING_UV_INDEX, -1, false, "envmon_uv_index", nullptr, "UV index"},
    {"voc_raw", DEV_READING_VOC_RAW, -1, false, "envmon_voc_raw", nullptr,
     "The gas sensor's raw signal"},
    {"voc_index", DEV_READING_VOC_INDEX, -1, false, "envmon_voc_index", nullptr,
     "VOC index (100 is the room's average)"},
    {"roll_deg", DEV_READING_ROLL, -1, false, "envmon_roll_degrees", nullptr, "Roll in degrees"},
    {"pitch_deg", DEV_READING_PITCH, -1, false, "envmon_pitch_degrees", nullptr,
     "Pitch in degrees"},
    {"yaw_deg", DEV_READING_YAW, -1, true, "envmon_yaw_degrees", nullptr, "Yaw in degrees"},
    {"heading_deg", DEV_READING_HEADING, -1, true, "envmon_heading_degrees", nullptr,
     "Compass heading in degrees from north, east 90"},
    {"acceleration_x_g", DEV_READING_ACCELERATION, 0, false, "envmon_acceleration_g", "x",
     "Acceleration in standard gravities"},
    {"acceleration_y_g", DEV_READING_ACCELERATION, 1, false, "envmon_acceleration_g", "y",
     "Acceleration in standard gravities"},
    {"acceleration_z_g", DEV_READING_ACCELERATION, 2, false, "envmon_acceleration_g", "z",
     "Acceleration in standard gravities"},
    {"rotation_x_dps", DEV_READING_ROTATION, 0, false, "envmon_rotation_degrees_per_second", "x",
     "Rotation rate in degrees per second"},
    {"rotation_y_dps", DEV_READING_ROTATION, 1, false, "envmon_rotation_degrees_per_second", "y",
     "Rotation rate in degrees per second"},
    {"rotation_z_dps", DEV_READING_ROTATION, 2, false, "envmon_rotation_degrees_per_second", "z",
     "Rotation rate in degrees per second"},
    {"magnetic_x_ut", DEV_READING_MAGNETIC, 0, false, "envmon_magnetic_field_microtesla", "x",
     "Magnetic field in microtesla"},
    {"magnetic_y_ut", DEV_READING_MAGNETIC, 1, false, "envmon_magnetic_field_microtesla", "y",
     "Magnetic field in microtesla"},
    {"magnetic_z_ut", DEV_READING_MAGNETIC, 2, false, "envmon_magnetic_field_microtesla", "z",
     "Magnetic field in microtesla"},
}};

inline constexpr std::size_t kColumnCount = kHistoryColumns.size();

struct HistoryRow {
  int64_t time_ms = 0;  // Unix time of the row's last cycle
  std::array<std::optional<double>, kColumnCount> values{};
  // Cycles of the row in which the chip was not ok (from the history: 1 when there were any).
  std::array<uint32_t, kChipCount> chip_not_ok{};
  uint32_t cycles = 0;  // the cycles the row is the mean of
};

// A record as a row: of its "cycles" (an interval's mean), else of one cycle; a key missing or not
// a number is a null, a chip whose word is not "ok" counts as not ok in every cycle.
HistoryRow RowFromRecord(int64_t time_ms, const Record& record);
// One cycle's reading as a row of one cycle, rounded as its record would be.
HistoryRow RowFromReading(const Reading& reading);

// The mean of rows, each weighing its cycles: nulls skipped, angles on the circle, a value null
// when no row had one; the chips' not-ok cycles and the cycles add up; the time is the last row's.
class RowMean {
 public:
  void Add(const HistoryRow& row);
  bool empty() const { return cycles_ == 0; }
  // The mean so far, and a fresh start.
  HistoryRow Take();

 private:
  struct Sum {
    double total = 0.0;  // for an angle, of the sines
    double cosines = 0.0;
    double weight = 0.0;
  };
  std::array<Sum, kColumnCount> sums_{};
  std::array<uint32_t, kChipCount> chip_not_ok_{};
  uint32_t cycles_ = 0;
  int64_t time_ms_ = 0;
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_HISTORY_ROW_H_
