/*
 * Smooths the processor's temperature and uses it, with the calibration, to turn the board's
 * temperature and humidity into the room's. Apply first copies the board's own values aside, since
 * the corrected ones replace them. The filter runs even without a calibration, so a later one
 * finds it settled.
 */
#include "derived/room_climate.h"

#include <algorithm>
#include <cmath>

#include "derived/dew_point.h"
#include "temperature_fit.h"

namespace publisher {

double CpuTemperatureFilter::Update(double cpu_c, uint64_t time_ns) {
  if (!value_ || time_ns <= time_ns_) {
    if (!value_) value_ = cpu_c;
  } else {
    // The step follows the elapsed time, so uneven cycles do not matter: after one lag about 63 %
    // of a jump is taken up.
    const double dt_s = static_cast<double>(time_ns - time_ns_) / 1e9;
    *value_ += (1.0 - std::exp(-dt_s / lag_s_)) * (cpu_c - *value_);
  }
  time_ns_ = std::max(time_ns_, time_ns);
  return *value_;
}

double RoomHumidityPct(double board_c, double board_humidity_pct, double room_c) {
  // The vapour pressure is the same in both places: 40 % at 30 degC becomes about 54 % at 25 degC.
  const double vapour_hpa = board_humidity_pct / 100.0 * SaturationVapourPressureHpa(board_c);
  return std::clamp(100.0 * vapour_hpa / SaturationVapourPressureHpa(room_c), 0.0, 100.0);
}

void RoomClimate::Apply(Reading& reading) {
  reading.board_temperature_c = reading.temperature_c;
  reading.board_humidity_pct = reading.humidity_pct;
  std::optional<double> cpu_c;
  if (reading.cpu_temperature_c) cpu_c = cpu_.Update(*reading.cpu_temperature_c, reading.time_ns);
  reading.temperature_compensated = false;
  if (!calibration_ || !cpu_c || !reading.temperature_c) return;
  const double room_c =
      RoomTemperature(calibration_->k, calibration_->offset_c, *reading.temperature_c, *cpu_c);
  // Humidity goes first, as it needs the board's temperature that is overwritten next.
  if (reading.humidity_pct)
    reading.humidity_pct = RoomHumidityPct(*reading.temperature_c, *reading.humidity_pct, room_c);
  reading.temperature_c = room_c;
  reading.temperature_compensated = true;
}

}  // namespace publisher
