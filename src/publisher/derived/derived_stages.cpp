#include "derived/derived_stages.h"

#include "derived/dew_point.h"
#include "derived/sea_level_pressure.h"
#include "derived/uv_index.h"

namespace publisher {

void DeriveFromMeasurements(Reading& reading) {
  if (reading.temperature_c && reading.humidity_pct)
    reading.dew_point_c = DewPointC(*reading.temperature_c, *reading.humidity_pct);
  if (reading.uv_count) reading.uv_index = UvIndex(*reading.uv_count);
}

void DerivedStages::Apply(Reading& reading) {
  climate_.Apply(reading);
  if (reference_) reference_->Apply(reading, climate_);
  reading.altitude_given = altitude_m_.has_value();
  if (altitude_m_ && reading.pressure_hpa && reading.temperature_c)
    reading.sea_level_pressure_hpa =
        SeaLevelPressureHpa(*reading.pressure_hpa, *reading.temperature_c, *altitude_m_);
  DeriveFromMeasurements(reading);
  heading_.Apply(reading);
  // A cycle without a sample still counts for the index's interval and blackout; it has no index.
  const VocOutput voc = voc_.Cycle(static_cast<int64_t>(reading.time_ns), reading.voc_raw);
  reading.voc_index = voc.index;
  // An SGP40 that gives no real signal holds nothing back: its values are null, not settling.
  reading.voc_warming_up = voc.warming_up && reading.chips[DEV_CHIP_SGP40] == ChipState::kOk;
}

void DerivedStages::Finish(int64_t now_ns) {
  voc_.Finish(now_ns);
  if (reference_) reference_->Finish();
}

}  // namespace publisher
