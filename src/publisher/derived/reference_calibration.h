// The stage that calibrates the board from a reference thermometer in the same room while it runs:
// once a minute of board time a sample for the fit, which takes over the room's temperature once it
// rests on enough samples, and is saved to the calibration file every ten minutes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "derived/reference_fit.h"
#include "derived/room_climate.h"
#include "reading.h"
#include "reference_thermometer.h"

namespace publisher {

inline constexpr int64_t kReferenceSamplePeriodNs = 60 * int64_t{1'000'000'000};
inline constexpr int64_t kReferenceSavePeriodNs = 10 * 60 * int64_t{1'000'000'000};
// A room thermometer reports on every change and at least hourly; one silent for longer has died or
// lost its link, and the room may have changed since its last word (a retained one outlives it).
inline constexpr int64_t kReferenceSilenceNs = 60 * 60 * int64_t{1'000'000'000};

// Where the fit is kept, and the board it belongs to (the SGP40's serial number).
struct CalibrationStore {
  std::string path;
  uint64_t serial = 0;
};

class ReferenceCalibration {
 public:
  ReferenceCalibration(std::shared_ptr<const ReferenceThermometer> reference,
                       const std::optional<TemperatureCalibration>& start,
                       std::optional<CalibrationStore> store);
  // After the room's climate: samples the board against the reference when one is due, and hands
  // the climate the fit. The reading gets the fit's quality.
  void Apply(Reading& reading, RoomClimate& climate);
  // The end of the run: the fit saved.
  void Finish();

 private:
  void Save();
  // The reference's temperature while it has spoken within the silence limit; said once on stderr
  // when it falls silent.
  std::optional<double> HeardRoom(uint64_t now_ns);

  std::shared_ptr<const ReferenceThermometer> reference_;
  ReferenceFit fit_;
  std::optional<CalibrationStore> store_;
  std::optional<uint64_t> last_sample_ns_;
  std::optional<uint64_t> last_save_ns_;
  uint64_t heard_given_ = 0;
  uint64_t heard_at_ns_ = 0;
  bool silence_told_ = false;
  bool save_failing_ = false;
};

}  // namespace publisher
