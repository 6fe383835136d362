#include "record.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "timestamp.h"

namespace publisher {

// The console prints %.2f: round the same way (from the exact binary value, halfway cases as
// printf does), then take the nearest double, whose shortest form has those decimals and no more.
double Rounded(double value, int decimals) {
  if (!std::isfinite(value)) return value;  // nlohmann writes NaN and infinity as null
  char text[400];
  const auto printed =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (printed.ec != std::errc()) return value;
  double rounded = value;
  std::from_chars(text, printed.ptr, rounded);
  return rounded;
}

namespace {

// Decimals that keep one count of the raw value apart from the next (0.000061 g, 0.030 deg/s,
// 0.15 uT), since the console prints the counts themselves.
constexpr int kConsoleDecimals = 2;
constexpr int kAccelDecimals = 5;
constexpr int kGyroDecimals = 2;
constexpr int kMagDecimals = 2;

template <typename Number>
Record Whole(const std::optional<Number>& value) {
  return value ? Record(*value) : Record();
}

template <typename Number>
Record Decimal(const std::optional<Number>& value, int decimals) {
  return value ? Record(Rounded(static_cast<double>(*value), decimals)) : Record();
}

Record Vector(const std::optional<Vector3>& value, int decimals) {
  if (!value) return Record();
  return Record::array(
      {Rounded(value->x, decimals), Rounded(value->y, decimals), Rounded(value->z, decimals)});
}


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
  return "failing";
}

Record MakeRecord(const Reading& reading) {
  Record record;
  record["time"] = FormatRfc3339Millis(reading.time_ns);
  record["seq"] = reading.seq;
  record[Key(DEV_READING_PRESSURE)] = Decimal(reading.pressure_hpa, kConsoleDecimals);
  record[Key(DEV_READING_TEMPERATURE)] = Decimal(reading.temperature_c, kConsoleDecimals);
  record[Key(DEV_READING_HUMIDITY)] = Decimal(reading.humidity_pct, kConsoleDecimals);
  record[Key(DEV_READING_DEW_POINT)] = Decimal(reading.dew_point_c, kConsoleDecimals);
  record[Key(DEV_READING_ILLUMINANCE)] = Whole(reading.illuminance_lx);
  record[Key(DEV_READING_UV_COUNT)] = Whole(reading.uv_count);
  record[Key(DEV_READING_UV_INDEX)] = Decimal(reading.uv_index, kConsoleDecimals);
  record[Key(DEV_READING_VOC_RAW)] = Whole(reading.voc_raw);
  record[Key(DEV_READING_VOC_INDEX)] = Whole(reading.voc_index);
  record[Key(DEV_READING_ROLL)] = Decimal(reading.roll_deg, kConsoleDecimals);
  record[Key(DEV_READING_PITCH)] = Decimal(reading.pitch_deg, kConsoleDecimals);
  record[Key(DEV_READING_YAW)] = Decimal(reading.yaw_deg, kConsoleDecimals);
  record[Key(DEV_READING_ACCELERATION)] = Vector(reading.acceleration_g, kAccelDecimals);
  record[Key(DEV_READING_ROTATION)] = Vector(reading.rotation_dps, kGyroDecimals);
  record[Key(DEV_READING_MAGNETIC)] = Vector(reading.magnetic_ut, kMagDecimals);
  Record& sensors = record["sensors"] = Record::object();
  for (const DEV_Chip_Info& chip : DEV_CHIPS) sensors[chip.key] = ChipStateName(reading.chips[chip.id]);
  record["warming_up"] = reading.averages_warming_up || reading.voc_warming_up;
  return record;
}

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

std::string SerialiseRecord(const Reading& reading) { return MakeRecord(reading).dump(); }

}  // namespace publisher
