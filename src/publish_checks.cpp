/*
 * Judges which chips can be believed, at set-up and in each cycle. IdentitiesAtSetUp gives each
 * chip a starting state, RecheckIdentities later tries the stuck and failing ones again and
 * reports recoveries to SampleChecks, and SamplesOf turns a cycle's readings and the fault
 * tracking's record into per-chip samples. The BME280 counts as right only once its trimming has
 * been read whole.
 */
#include "publish_checks.h"

#include <cerrno>
#include <cstdio>

#include "BME280.h"
#include "DEV_Fault_Tracking.h"
#include "LTR390.h"
#include "Sensor_Cycle.h"
#include "Sensor_Identity.h"

namespace publisher {
namespace {

constexpr double kLowestHpa = 300.0, kHighestHpa = 1100.0;
constexpr double kLowestC = -40.0, kHighestC = 85.0;
constexpr double kLowestPct = 0.0, kHighestPct = 100.0;

constexpr int kTrimmingTries = 3;

// The set-up read the BME280's trimming byte by byte, and one failed read would skew every value
// of the run: it is read again, whole, here.
bool ReadTrimming() {
  for (int attempt = 0; attempt < kTrimmingTries; ++attempt)
    if (BME280_Read_Calibration_Whole()) return true;
  return false;
}

// Has no default: a value outside the enumeration ends as kFailing, a state that is checked again
// later.
ChipState CheckOf(Sensor_Identity identity) {
  switch (identity) {
    case SENSOR_IDENTITY_RIGHT: return ChipState::kOk;
    case SENSOR_IDENTITY_SILENT: return ChipState::kAbsent;
    case SENSOR_IDENTITY_STUCK: return ChipState::kStuck;
    case SENSOR_IDENTITY_GARBLED: return ChipState::kFailing;
    case SENSOR_IDENTITY_OTHER: return ChipState::kWrongChip;
  }
  return ChipState::kFailing;
}

}  // namespace

// The limits themselves are in range. A NaN fails its comparisons and so counts as out of range.
bool Bme280InRange(double pressure_hpa, double temperature_c, double humidity_pct) {
  return pressure_hpa >= kLowestHpa && pressure_hpa <= kHighestHpa && temperature_c >= kLowestC &&
         temperature_c <= kHighestC && humidity_pct >= kLowestPct && humidity_pct <= kHighestPct;
}

// The AK09916's state depends on the ICM-20948's, so the latter must come earlier in DEV_CHIPS.
ChipStates IdentitiesAtSetUp() {
  ChipStates checks{};
  for (const DEV_Chip_Info& chip : DEV_CHIPS) {
    // Behind an ICM-20948 that is not there, or not one, nothing can be asked.
    const bool unreachable = chip.id == DEV_CHIP_AK09916 &&
                             checks[DEV_CHIP_ICM20948] != ChipState::kOk;
    checks[chip.id] = unreachable ? ChipState::kAbsent : CheckOf(Sensor_Identity_Of(chip.id));
    // A failed trimming read demotes the chip to kFailing rather than kAbsent, so
    // RecheckIdentities can still recover it.
    if (chip.id == DEV_CHIP_BME280 && checks[chip.id] == ChipState::kOk && !ReadTrimming())
      checks[chip.id] = ChipState::kFailing;
    if (checks[chip.id] == ChipState::kAbsent)
      std::fprintf(stderr, "%s: %s (0x%02x) absent: its values are null for the run\n",
                   program_invocation_short_name, chip.name, chip.address);
    if (checks[chip.id] == ChipState::kWrongChip)
      std::fprintf(stderr,
                   "%s: %s (0x%02x) wrong chip: another part's identity answers; its values are "
                   "null for the run\n",
                   program_invocation_short_name, chip.name, chip.address);
  }
  return checks;
}

void RecheckIdentities(SampleChecks& checks) {
  for (const DEV_Chip_Info& chip : DEV_CHIPS) {
    const ChipState state = checks.at_set_up()[chip.id];
    // Absent and wrong chips are passed over here and stay as they are for the run.
    if (state != ChipState::kStuck && state != ChipState::kFailing) continue;
    if (Sensor_Identity_Of(chip.id) != SENSOR_IDENTITY_RIGHT) continue;
    // What its set-up wrote and read could not be trusted: the trimming, the gain.
    Sensor_Set_Up_Again(chip.id);
    // The set-up has to come before this read. If the trimming fails again, the chip is not
    // reported as identified and stays open to a later recheck.
    if (chip.id == DEV_CHIP_BME280 && !ReadTrimming()) continue;
    checks.Identified(chip.id);
  }
}

CycleSamples SamplesOf(const Sensor_Sample_Readings& readings) {
  CycleSamples samples{};
  for (const DEV_Chip_Info& chip : DEV_CHIPS) {
    const Sensor_Sample& sample = readings.samples[chip.id];
    samples[chip.id].transferred = !DEV_Fault_Failed_Last_Period(chip.id);
    // The AK09916's bytes come through the ICM-20948's registers.
    if (chip.id == DEV_CHIP_AK09916)
      samples[chip.id].transferred &= !DEV_Fault_Failed_Last_Period(DEV_CHIP_ICM20948);
    // Needs both: a period without a failed transfer and a sample actually read.
    samples[chip.id].answered = samples[chip.id].transferred && sample.read;
    // The span owns nothing: `readings` must outlive the returned samples.
    samples[chip.id].data = std::span<const uint8_t>(sample.data, sample.bytes);
  }
  const Sensor_Readings& values = readings.values;
  samples[DEV_CHIP_BME280].out_of_range =
      !Bme280InRange(values.pressure_hpa, values.temperature_c, values.humidity_pct);
  samples[DEV_CHIP_TSL2591].saturated = readings.lux_saturated;
  samples[DEV_CHIP_LTR390].saturated = values.uv >= LTR390_UVS_FULL_SCALE;
  samples[DEV_CHIP_AK09916].saturated = readings.magn_overflow;
  return samples;
}

}  // namespace publisher
