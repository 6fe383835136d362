#include "record.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "timestamp.h"
#include "units.h"

namespace publisher {
namespace {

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
  const bool bme280 = Ok(chips.bme280);
  const bool tsl2591 = Ok(chips.tsl2591);
  const bool ltr390 = Ok(chips.ltr390);
  const bool sgp40 = Ok(chips.sgp40);
  const bool icm20948 = Ok(chips.icm20948);
  // The magnetometer is reached only through the ICM-20948; the heading rests on its field.
  const bool magnetometer = icm20948 && Ok(chips.ak09916);
  const auto reported = [](bool chip_ok, Record value) { return chip_ok ? value : Record(); };

  Record record;
  record["time"] = FormatRfc3339Millis(reading.time_ns);
  record["seq"] = reading.seq;
  record["pressure_hpa"] = reported(bme280, Rounded(reading.pressure_hpa, kConsoleDecimals));
  record["temperature_c"] = reported(bme280, Rounded(reading.temperature_c, kConsoleDecimals));
  record["humidity_pct"] = reported(bme280, Rounded(reading.humidity_pct, kConsoleDecimals));
  const std::optional<double> dew_point = DewPointC(reading.temperature_c, reading.humidity_pct);
  record["dew_point_c"] = reported(
      bme280 && dew_point, dew_point ? Record(Rounded(*dew_point, kConsoleDecimals)) : Record());
  record["illuminance_lx"] = reported(tsl2591, reading.lux);
  record["uv_count"] = reported(ltr390, reading.uv_count);
  record["uv_index"] = reported(ltr390, Rounded(UvIndex(reading.uv_count), kConsoleDecimals));
  record["voc_raw"] = reported(sgp40, reading.voc_raw);
  record["voc_index"] = reported(sgp40 && reading.voc_index,
                                 reading.voc_index ? Record(*reading.voc_index) : Record());
  record["roll_deg"] = reported(icm20948, Rounded(reading.roll_deg, kConsoleDecimals));
  record["pitch_deg"] = reported(icm20948, Rounded(reading.pitch_deg, kConsoleDecimals));
  record["yaw_deg"] = reported(magnetometer, Rounded(reading.yaw_deg, kConsoleDecimals));
  record["acceleration_g"] =
      reported(icm20948, Vector(reading.accel, AccelerationG, kAccelDecimals));
  record["rotation_dps"] = reported(icm20948, Vector(reading.gyro, RotationDps, kGyroDecimals));
  record["magnetic_ut"] =
      reported(magnetometer, Vector(reading.mag, MagneticMicrotesla, kMagDecimals));
  record["sensors"] = {
      {"bme280", StateName(chips.bme280)},     {"tsl2591", StateName(chips.tsl2591)},
      {"ltr390", StateName(chips.ltr390)},     {"sgp40", StateName(chips.sgp40)},
      {"icm20948", StateName(chips.icm20948)}, {"ak09916", StateName(chips.ak09916)},
  };
  record["warming_up"] = reading.averages_warming_up || reading.voc_warming_up;
  return record;
}

}  // namespace publisher
