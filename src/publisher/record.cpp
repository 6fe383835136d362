#include "record.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "timestamp.h"
#include "units.h"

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

Record Vector(const Axes& axes, double (*to_unit)(int16_t), int decimals) {
  return Record::array({Rounded(to_unit(axes.x), decimals), Rounded(to_unit(axes.y), decimals),
                        Rounded(to_unit(axes.z), decimals)});
}

const char* StateName(ChipState state) { return state == ChipState::kOk ? "ok" : "failing"; }

bool Ok(ChipState state) { return state == ChipState::kOk; }

}  // namespace

Record MakeRecord(const Reading& reading) {
  const ChipStates& chips = reading.chips;
  const bool bme280 = Ok(chips[DEV_CHIP_BME280]);
  const bool tsl2591 = Ok(chips[DEV_CHIP_TSL2591]);
  const bool ltr390 = Ok(chips[DEV_CHIP_LTR390]);
  const bool sgp40 = Ok(chips[DEV_CHIP_SGP40]);
  const bool icm20948 = Ok(chips[DEV_CHIP_ICM20948]);
  // The magnetometer is reached only through the ICM-20948; the heading rests on its field.
  const bool magnetometer = icm20948 && Ok(chips[DEV_CHIP_AK09916]);
  const bool motion = icm20948 && !reading.averages_warming_up;
  const bool heading = magnetometer && !reading.averages_warming_up;
  const auto reported = [](bool chip_ok, Record value) { return chip_ok ? value : Record(); };
  const auto key = [](DEV_Reading value) { return DEV_READINGS[value].key; };

  Record record;
  record["time"] = FormatRfc3339Millis(reading.time_ns);
  record["seq"] = reading.seq;
  record[key(DEV_READING_PRESSURE)] =
      reported(bme280, Rounded(reading.pressure_hpa, kConsoleDecimals));
  record[key(DEV_READING_TEMPERATURE)] =
      reported(bme280, Rounded(reading.temperature_c, kConsoleDecimals));
  record[key(DEV_READING_HUMIDITY)] =
      reported(bme280, Rounded(reading.humidity_pct, kConsoleDecimals));
  const std::optional<double> dew_point = DewPointC(reading.temperature_c, reading.humidity_pct);
  record[key(DEV_READING_DEW_POINT)] = reported(
      bme280 && dew_point, dew_point ? Record(Rounded(*dew_point, kConsoleDecimals)) : Record());
  record[key(DEV_READING_ILLUMINANCE)] = reported(tsl2591, reading.lux);
  record[key(DEV_READING_UV_COUNT)] = reported(ltr390, reading.uv_count);
  record[key(DEV_READING_UV_INDEX)] =
      reported(ltr390, Rounded(UvIndex(reading.uv_count), kConsoleDecimals));
  record[key(DEV_READING_VOC_RAW)] = reported(sgp40, reading.voc_raw);
  record[key(DEV_READING_VOC_INDEX)] = reported(
      sgp40 && reading.voc_index, reading.voc_index ? Record(*reading.voc_index) : Record());
  record[key(DEV_READING_ROLL)] = reported(motion, Rounded(reading.roll_deg, kConsoleDecimals));
  record[key(DEV_READING_PITCH)] = reported(motion, Rounded(reading.pitch_deg, kConsoleDecimals));
  record[key(DEV_READING_YAW)] = reported(heading, Rounded(reading.yaw_deg, kConsoleDecimals));
  record[key(DEV_READING_ACCELERATION)] =
      reported(motion, Vector(reading.accel, AccelerationG, kAccelDecimals));
  record[key(DEV_READING_ROTATION)] =
      reported(motion, Vector(reading.gyro, RotationDps, kGyroDecimals));
  record[key(DEV_READING_MAGNETIC)] =
      reported(heading, Vector(reading.mag, MagneticMicrotesla, kMagDecimals));
  Record& sensors = record["sensors"] = Record::object();
  for (const DEV_Chip_Info& chip : DEV_CHIPS) sensors[chip.key] = StateName(chips[chip.id]);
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

}  // namespace publisher
