/*
 * Feeds a fit with matching board, processor and reference temperatures, and hands each usable fit
 * to the room climate, which compensates later readings with it. Apply runs once per reading,
 * after the climate's own Apply, because it needs the uncorrected board temperature and the
 * smoothed processor temperature which that step leaves behind. HeardRoom decides whether the
 * reference still counts as live. Save merges the fit into the calibration file, at intervals from
 * Apply and once more from Finish.
 */
#include "derived/reference_calibration.h"

#include <cstdio>

#include "mqtt_quoted.h"

namespace publisher {

ReferenceCalibration::ReferenceCalibration(std::shared_ptr<const ReferenceThermometer> reference,
                                           const std::optional<TemperatureCalibration>& start,
                                           std::optional<CalibrationStore> store)
    : reference_(std::move(reference)), fit_(start), store_(std::move(store)) {}

void ReferenceCalibration::Apply(Reading& reading, RoomClimate& climate) {
  reading.reference_given = true;
  const std::optional<double> room_c = HeardRoom(reading.time_ns);
  const bool due =
      !last_sample_ns_ ||
      reading.time_ns >= *last_sample_ns_ + static_cast<uint64_t>(kReferenceSamplePeriodNs);
  // When one of the three temperatures is absent, last_sample_ns_ stays as it was, so the next
  // cycle tries again instead of waiting another minute.
  if (due && room_c && reading.board_temperature_c && climate.smoothed_cpu_c()) {
    fit_.Add(*reading.board_temperature_c, *climate.smoothed_cpu_c(), *room_c);
    last_sample_ns_ = reading.time_ns;
    if (const std::optional<TemperatureCalibration> fit = fit_.Fit()) {
      climate.Calibrate(*fit);
      // The first usable fit only starts the save clock: one found at minute 5 is first saved at
      // minute 15.
      if (!last_save_ns_) last_save_ns_ = reading.time_ns;
      if (reading.time_ns >= *last_save_ns_ + static_cast<uint64_t>(kReferenceSavePeriodNs)) {
        Save();
        last_save_ns_ = reading.time_ns;
      }
    }
  }
  reading.calibration_error_c = fit_.Quality();
}

std::optional<double> ReferenceCalibration::HeardRoom(uint64_t now_ns) {
  const std::optional<ReferenceReading> latest = reference_->Latest();
  if (!latest) return std::nullopt;
  // The reference's silence is timed in reading time, from the cycle that first saw `given`
  // change, not from a change in the temperature.
  if (latest->given != heard_given_) {
    heard_given_ = latest->given;
    heard_at_ns_ = now_ns;
    silence_told_ = false;
  }
  if (now_ns <= heard_at_ns_ + static_cast<uint64_t>(kReferenceSilenceNs)) return latest->celsius;
  if (!silence_told_)
    std::fprintf(stderr,
                 "envmon-publish: the reference on %s has given no temperature for an hour; the "
                 "calibration waits for its next\n",
                 Quoted(reference_->topic()).c_str());
  silence_told_ = true;
  return std::nullopt;
}

void ReferenceCalibration::Finish() {
  if (fit_.Fit()) Save();
}

void ReferenceCalibration::Save() {
  if (!store_) return;
  // The compass's section, and the points of the calibrations made by hand, stay as they are.
  CalibrationLoad load = LoadCalibrationFile(store_->path, store_->serial);
  // These two problems leave the file untouched; after others the save goes on, from an empty
  // Calibration if none was loaded.
  if (load.problem == CalibrationProblem::kWrongVersion ||
      load.problem == CalibrationProblem::kUnreadable) {
    if (!save_failing_)
      std::fprintf(stderr, "envmon-publish: %s; the fit is not saved\n", load.reason.c_str());
    save_failing_ = true;
    return;
  }
  Calibration calibration = load.calibration.value_or(Calibration{});
  // Both callers have just seen Fit() return a value, which this dereference relies on.
  TemperatureCalibration temperature = *fit_.Fit();
  if (calibration.temperature) temperature.points = calibration.temperature->points;
  calibration.temperature = temperature;
  const std::optional<std::string> error =
      SaveCalibrationFile(store_->path, calibration, store_->serial);
  if (error && !save_failing_) std::fprintf(stderr, "envmon-publish: %s\n", error->c_str());
  // A success clears the flag, so each run of failures is reported once.
  save_failing_ = error.has_value();
}

}  // namespace publisher
