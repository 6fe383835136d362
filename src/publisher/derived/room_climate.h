// The room's temperature and humidity from the board's: the board sits a few millimetres above the
// processor, whose heat reaches its air with a lag of a few minutes.
#pragma once

#include <optional>

#include "calibration_file.h"
#include "reading.h"

namespace publisher {

// A first-order low-pass filter on the processor's temperature with the board's lag, so that it
// heats the board's air in the filter as it does on the board.
class CpuTemperatureFilter {
 public:
  explicit CpuTemperatureFilter(double lag_s = kDefaultThermalLagS) : lag_s_(lag_s) {}
  // A sample at `time_ns`; the first sets the filter (the board is taken to have settled).
  double Update(double cpu_c, uint64_t time_ns);
  std::optional<double> value() const { return value_; }

 private:
  double lag_s_;
  std::optional<double> value_;
  uint64_t time_ns_ = 0;
};

// The room's relative humidity with the water vapour the board's air holds.
double RoomHumidityPct(double board_c, double board_humidity_pct, double room_c);

// The stage: filters the processor's temperature every cycle and, once the board is calibrated,
// makes the reading's temperature and humidity the room's.
class RoomClimate {
 public:
  explicit RoomClimate(std::optional<TemperatureCalibration> calibration)
      : calibration_(std::move(calibration)),
        cpu_(calibration_ ? calibration_->lag_s : kDefaultThermalLagS) {}
  void Apply(Reading& reading);
  void Calibrate(const TemperatureCalibration& calibration) { calibration_ = calibration; }
  const std::optional<TemperatureCalibration>& calibration() const { return calibration_; }
  std::optional<double> smoothed_cpu_c() const { return cpu_.value(); }

 private:
  std::optional<TemperatureCalibration> calibration_;
  CpuTemperatureFilter cpu_;
};

}  // namespace publisher
