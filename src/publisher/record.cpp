/*
 * Turns a Reading into JSON text through RecordWriter, in one fixed key order, and holds the
 * rounding rules that go with it. SerialiseRecord writes the text directly, and MakeRecord parses
 * that same text, so the document has the same keys, order and rounded values. The precision
 * constants serve both SerialiseRecord and RecordDecimals, but which value gets which is stated in
 * each.
 */
#include "record.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "record_writer.h"
#include "timestamp.h"

namespace publisher {

// The console prints %.2f: round the same way (from the exact binary value, halfway cases as
// printf does), then take the nearest double, whose shortest form has those decimals and no more.
double Rounded(double value, int decimals) {
  if (!std::isfinite(value)) return value;  // nlohmann writes NaN and infinity as null
  // The longest finite double has 309 digits before the point; with a sign and the point, 89
  // characters remain for decimals.
  char text[400];
  // With two decimals, 0.125 is an exact tie and becomes 0.12, the even neighbour; 2.675 is stored
  // slightly below its decimal form and becomes 2.67.
  const auto printed =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // More decimals than the buffer holds: the value goes back unrounded.
  if (printed.ec != std::errc()) return value;
  double rounded = value;
  std::from_chars(text, printed.ptr, rounded);
  return rounded;
}

namespace {

// Decimals that keep one count of the raw value apart from the next (0.000061 g, 0.030 deg/s,
// 0.15 uT), since the console prints the counts themselves.
constexpr int kConsoleDecimals = 2;
// One and two counts, 0.000061 and 0.000122 g, stay apart as 0.00006 and 0.00012; four decimals
// would make both 0.0001.
constexpr int kAccelDecimals = 5;
constexpr int kGyroDecimals = 2;
constexpr int kMagDecimals = 2;

const char* Key(DEV_Reading value) { return DEV_READINGS[value].key; }

}  // namespace

const char* ChipStateName(ChipState state) {
  switch (state) {
    case ChipState::kOk: return "ok";
    case ChipState::kFailing: return "failing";
    case ChipState::kStuck: return "stuck";
    case ChipState::kSaturated: return "saturated";
    case ChipState::kOutOfRange: return "out_of_range";
    case ChipState::kAbsent: return "absent";
    case ChipState::kWrongChip: return "wrong_chip";
  }
  // Reached only by a value that is no enumerator, since each of those returns above.
  return "failing";
}

std::string SerialiseRecord(const Reading& reading) {
  RecordWriter record;
  record.Add("time", FormatRfc3339Millis(reading.time_ns));
  record.Add("seq", reading.seq);
  record.Add(Key(DEV_READING_PRESSURE), reading.pressure_hpa, kConsoleDecimals);
  // Without an altitude the key is left out altogether; with one, a missing pressure is written as
  // null.
  if (reading.altitude_given)
    record.Add(Key(DEV_READING_SEA_LEVEL_PRESSURE), reading.sea_level_pressure_hpa, kConsoleDecimals);
  record.Add(Key(DEV_READING_TEMPERATURE), reading.temperature_c, kConsoleDecimals);
  record.Add(Key(DEV_READING_HUMIDITY), reading.humidity_pct, kConsoleDecimals);
  record.Add(Key(DEV_READING_DEW_POINT), reading.dew_point_c, kConsoleDecimals);
  record.Add(Key(DEV_READING_BOARD_TEMPERATURE), reading.board_temperature_c, kConsoleDecimals);
  record.Add(Key(DEV_READING_BOARD_HUMIDITY), reading.board_humidity_pct, kConsoleDecimals);
  record.Add(Key(DEV_READING_CPU_TEMPERATURE), reading.cpu_temperature_c, kConsoleDecimals);
  if (reading.reference_given)
    record.Add(Key(DEV_READING_CALIBRATION_ERROR), reading.calibration_error_c, kConsoleDecimals);
  record.Add(Key(DEV_READING_ILLUMINANCE), reading.illuminance_lx);
  record.Add(Key(DEV_READING_UV_COUNT), reading.uv_count);
  record.Add(Key(DEV_READING_UV_INDEX), reading.uv_index, kConsoleDecimals);
  record.Add(Key(DEV_READING_VOC_RAW), reading.voc_raw);
  record.Add(Key(DEV_READING_VOC_INDEX), reading.voc_index);
  record.Add(Key(DEV_READING_ROLL), reading.roll_deg, kConsoleDecimals);
  record.Add(Key(DEV_READING_PITCH), reading.pitch_deg, kConsoleDecimals);
  record.Add(Key(DEV_READING_YAW), reading.yaw_deg, kConsoleDecimals);
  record.Add(Key(DEV_READING_HEADING), reading.heading_deg, kConsoleDecimals);
  record.Add(Key(DEV_READING_ACCELERATION), reading.acceleration_g, kAccelDecimals);
  record.Add(Key(DEV_READING_ROTATION), reading.rotation_dps, kGyroDecimals);
  record.Add(Key(DEV_READING_MAGNETIC), reading.magnetic_ut, kMagDecimals);
  // The object has to be closed before the next Add, or "warming_up" would land among the sensors.
  record.BeginObject("sensors");
  for (const DEV_Chip_Info& chip : DEV_CHIPS)
    record.Add(chip.key, ChipStateName(reading.chips[chip.id]));
  record.EndObject();
  record.Add("warming_up", reading.averages_warming_up || reading.voc_warming_up);
  record.Add("temperature_compensated", reading.temperature_compensated);
  return record.Finish();
}

Record MakeRecord(const Reading& reading) { return Record::parse(SerialiseRecord(reading)); }

// Has to match the decimals SerialiseRecord passes for the same value. The default covers whatever
// is not named here, so a new whole count needs a case of its own to get 0.
int RecordDecimals(DEV_Reading reading) {
  switch (reading) {
    case DEV_READING_ILLUMINANCE:
    case DEV_READING_UV_COUNT:
    case DEV_READING_VOC_RAW:
    case DEV_READING_VOC_INDEX:
      return 0;
    case DEV_READING_ACCELERATION:
      return kAccelDecimals;
    case DEV_READING_ROTATION:
      return kGyroDecimals;
    case DEV_READING_MAGNETIC:
      return kMagDecimals;
    default:
      return kConsoleDecimals;
  }
}

}  // namespace publisher
