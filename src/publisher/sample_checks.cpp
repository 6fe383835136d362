#include "sample_checks.h"

#include <algorithm>

namespace publisher {
namespace {

bool AllBytes(std::span<const uint8_t> data, uint8_t value) {
  return !data.empty() && std::all_of(data.begin(), data.end(), [&](uint8_t b) { return b == value; });
}

bool Uniform(std::span<const uint8_t> data) { return !data.empty() && AllBytes(data, data[0]); }

// Which samples give a chip away as stuck. Light sensors read all 0x00 in the dark, and the
// TSL2591's channels all 0xFF at full scale in bright light; a UV count is 20 bits, so its top
// byte never reads 0xFF. The BME280's pressure, temperature and humidity, the ICM-20948's six
// axes, the AK09916's three and an SGP40 word with its CRC never read one byte throughout: a bus
// stuck at any byte gives them away.
struct StuckRule {
  bool zeros;
  bool ones;
  bool uniform;
  bool never_still;
};

StuckRule RuleFor(DEV_Chip chip) {
  switch (chip) {
    case DEV_CHIP_BME280:
    case DEV_CHIP_ICM20948:
      return {true, true, true, true};
    case DEV_CHIP_TSL2591:
      return {false, false, false, false};
    case DEV_CHIP_LTR390:
      return {false, true, false, false};
    default:  // the SGP40's answer, the AK09916's three axes of the earth's field
      return {true, true, true, false};
  }
}

}  // namespace

SampleChecks::SampleChecks(const ChipStates& at_set_up) : at_set_up_(at_set_up) {}

ChipStates SampleChecks::Judge(const CycleSamples& samples) {
  ChipStates states{};
  for (const DEV_Chip_Info& info : DEV_CHIPS) {
    const DEV_Chip chip = info.id;
    const ChipSample& sample = samples[chip];
    ChipState& state = states[chip];
    if (at_set_up_[chip] != ChipState::kOk) {
      state = at_set_up_[chip];
      continue;
    }
    if (!sample.transferred) {
      state = ChipState::kFailing;
      continue;
    }
    const StuckRule rule = RuleFor(chip);
    const std::vector<uint8_t> data(sample.data.begin(), sample.data.end());
    unchanged_[chip] = data == last_[chip] ? unchanged_[chip] + 1 : 0;
    last_[chip] = data;
    // The same sample in kFrozenCycles cycles in a row.
    const bool frozen = rule.never_still && unchanged_[chip] + 1 >= kFrozenCycles;
    if ((rule.zeros && AllBytes(sample.data, 0x00)) || (rule.ones && AllBytes(sample.data, 0xFF)) ||
        (rule.uniform && Uniform(sample.data)) || frozen) {
      state = ChipState::kStuck;
    } else if (!sample.answered) {
      state = ChipState::kFailing;
    } else if (sample.saturated) {
      state = ChipState::kSaturated;
    } else if (sample.out_of_range) {
      state = ChipState::kOutOfRange;
    } else {
      state = ChipState::kOk;
    }
  }
  return states;
}

}  // namespace publisher
