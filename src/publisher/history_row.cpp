/*
 * Two routes lead to a history row: a reading taken live goes through a switch over its fields, a
 * stored record through a lookup by key. Both walk kHistoryColumns by index, so slot i of a row
 * means the same column whichever route filled it. RowMean then folds such rows together: Add
 * gathers weighted sums per column, and Take divides them out and starts over.
 */
#include "history_row.h"

#include <cmath>
#include <numbers>

namespace publisher {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

std::optional<double> NumberAt(const Record& record, const HistoryColumn& column) {
  const auto found = record.find(column.record_key());
  if (found == record.end()) return std::nullopt;
  const Record* value = &*found;
  if (column.component >= 0) {
    // Component 2 needs an array of at least three elements; a shorter one gives a null rather
    // than an index past the end.
    if (!value->is_array() || value->size() <= static_cast<size_t>(column.component))
      return std::nullopt;
    value = &(*value)[static_cast<size_t>(column.component)];
  }
  if (!value->is_number()) return std::nullopt;
  return value->get<double>();
}

// Any component but 0 and 1 gives z, so pass only columns whose component is 0 to 2, not the -1 of
// a plain number.
std::optional<double> Component(const std::optional<Vector3>& vector, int component) {
  if (!vector) return std::nullopt;
  return component == 0 ? vector->x : component == 1 ? vector->y : vector->z;
}

template <typename Number>
std::optional<double> AsDouble(const std::optional<Number>& value) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

std::optional<double> ValueOf(const Reading& reading, const HistoryColumn& column) {
  switch (column.reading) {
    case DEV_READING_PRESSURE:
      return reading.pressure_hpa;
    case DEV_READING_SEA_LEVEL_PRESSURE:
      return reading.sea_level_pressure_hpa;
    case DEV_READING_TEMPERATURE:
      return reading.temperature_c;
    case DEV_READING_HUMIDITY:
      return reading.humidity_pct;
    case DEV_READING_DEW_POINT:
      return reading.dew_point_c;
    case DEV_READING_BOARD_TEMPERATURE:
      return reading.board_temperature_c;
    case DEV_READING_BOARD_HUMIDITY:
      return reading.board_humidity_pct;
    case DEV_READING_CPU_TEMPERATURE:
      return reading.cpu_temperature_c;
    case DEV_READING_CALIBRATION_ERROR:
      return reading.calibration_error_c;
    case DEV_READING_ILLUMINANCE:
      return AsDouble(reading.illuminance_lx);
    case DEV_READING_UV_COUNT:
      return AsDouble(reading.uv_count);
    case DEV_READING_UV_INDEX:
      return reading.uv_index;
    case DEV_READING_VOC_RAW:
      return AsDouble(reading.voc_raw);
    case DEV_READING_VOC_INDEX:
      return AsDouble(reading.voc_index);
    case DEV_READING_ROLL:
      return AsDouble(reading.roll_deg);
    case DEV_READING_PITCH:
      return AsDouble(reading.pitch_deg);
    case DEV_READING_YAW:
      return AsDouble(reading.yaw_deg);
    case DEV_READING_HEADING:
      return reading.heading_deg;
    case DEV_READING_ACCELERATION:
      return Component(reading.acceleration_g, column.component);
    case DEV_READING_ROTATION:
      return Component(reading.rotation_dps, column.component);
    case DEV_READING_MAGNETIC:
      return Component(reading.magnetic_ut, column.component);
    // There is no default label, so a compiler that checks switches over enums can point out a
    // reading added without a case here.
    case DEV_READING_COUNT:
      break;
  }
  return std::nullopt;
}

}  // namespace

HistoryRow RowFromReading(const Reading& reading) {
  HistoryRow row;
  // The division drops the part below a millisecond: 1,999,999 ns becomes 1 ms.
  row.time_ms = static_cast<int64_t>(reading.time_ns / 1'000'000);
  row.cycles = 1;
  for (size_t i = 0; i < kColumnCount; ++i) {
    const std::optional<double> value = ValueOf(reading, kHistoryColumns[i]);
    if (value) row.values[i] = Rounded(*value, kHistoryColumns[i].decimals());
  }
  for (size_t chip = 0; chip < kChipCount; ++chip)
    row.chip_not_ok[chip] = reading.chips[chip] == ChipState::kOk ? 0 : 1;
  return row;
}

HistoryRow RowFromRecord(int64_t time_ms, const Record& record) {
  HistoryRow row;
  row.time_ms = time_ms;
  row.cycles = record.value("cycles", 1u);
  for (size_t i = 0; i < kColumnCount; ++i) row.values[i] = NumberAt(record, kHistoryColumns[i]);
  const auto sensors = record.find("sensors");
  for (size_t chip = 0; chip < kChipCount; ++chip) {
    const bool ok = sensors != record.end() && sensors->is_object() &&
                    sensors->value(DEV_CHIPS[chip].key, std::string()) == "ok";
    // A record tells one word per chip for its whole interval, so a chip that is not ok in a
    // record of 60 cycles counts 60.
    row.chip_not_ok[chip] = ok ? 0 : row.cycles;
  }
  return row;
}

void RowMean::Add(const HistoryRow& row) {
  const double weight = row.cycles;
  for (size_t i = 0; i < kColumnCount; ++i) {
    // A null adds neither to the total nor to this column's weight, so it does not pull the mean
    // towards zero.
    if (!row.values[i]) continue;
    Sum& sum = sums_[i];
    if (kHistoryColumns[i].angle) {
      // Degrees cannot be averaged directly across north: 350 and 10 would give 180. Their sines
      // cancel and their cosines add, which gives about 0.
      sum.total += weight * std::sin(*row.values[i] * kRadiansPerDegree);
      sum.cosines += weight * std::cos(*row.values[i] * kRadiansPerDegree);
    } else {
      sum.total += weight * *row.values[i];
    }
    sum.weight += weight;
  }
  for (size_t chip = 0; chip < kChipCount; ++chip) chip_not_ok_[chip] += row.chip_not_ok[chip];
  cycles_ += row.cycles;
  // The last call decides, not the latest time, so rows are to be added in time order.
  time_ms_ = row.time_ms;
}

// With nothing added this gives a row of nulls with zero cycles, so callers ask empty() first.
HistoryRow RowMean::Take() {
  HistoryRow mean;
  mean.time_ms = time_ms_;
  mean.cycles = cycles_;
  mean.chip_not_ok = chip_not_ok_;
  for (size_t i = 0; i < kColumnCount; ++i) {
    const Sum& sum = sums_[i];
    if (sum.weight <= 0.0) continue;
    if (kHistoryColumns[i].angle) {
      // Opposite angles in equal parts have no mean direction; the sum's angle is then arbitrary.
      mean.values[i] = std::atan2(sum.total, sum.cosines) / kRadiansPerDegree;
    } else {
      // The divisor is the column's own weight, not cycles_: 20.0 over 30 cycles and 24.0 over 10
      // give 840 / 40 = 21.0, and a further row with a null here changes nothing.
      mean.values[i] = sum.total / sum.weight;
    }
  }
  *this = RowMean();
  return mean;
}

}  // namespace publisher
