// The checks that judge each chip's sample in a cycle: a chip that did not answer is failing; one
// whose data read all 0x00 or all 0xFF, or, where the physics never holds it still, did not change
// by one count over kFrozenCycles cycles, is stuck; then saturation and out-of-range values.
#ifndef ENVMON_PUBLISHER_SAMPLE_CHECKS_H_
#define ENVMON_PUBLISHER_SAMPLE_CHECKS_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "reading.h"

namespace publisher {

// One chip's part of a cycle.
struct ChipSample {
  bool transferred = false;        // every transfer went through
  bool answered = false;           // and every CRC matched
  std::span<const uint8_t> data;   // the data registers (the SGP40's answer) as read
  bool saturated = false;          // the chip says its measurement overflowed
  bool out_of_range = false;       // a value outside the chip's physical range
};
using CycleSamples = std::array<ChipSample, kChipCount>;

// Cycles without a change of one count after which a BME280 (whose pressure noise, 3.3 Pa at x1
// oversampling, is above its 2.6 Pa resolution) or an ICM-20948 (whose accelerometer noise is
// some ten counts) is stuck: the same sample for a minute or so.
inline constexpr int kFrozenCycles = 60;

class SampleChecks {
 public:
  // The states each chip's identity check left at set-up: kAbsent and kWrongChip hold for the
  // run; a chip whose identity read stuck or garbled keeps that state until Identified.
  explicit SampleChecks(const ChipStates& at_set_up);
  // The chip's identity, read again, is now right: its samples are judged from here on.
  void Identified(DEV_Chip chip) { at_set_up_[chip] = ChipState::kOk; }
  const ChipStates& at_set_up() const { return at_set_up_; }

  // The states for one cycle's samples.
  ChipStates Judge(const CycleSamples& samples);

 private:
  ChipStates at_set_up_;
  std::array<std::vector<uint8_t>, kChipCount> last_{};
  std::array<int, kChipCount> unchanged_{};  // cycles in a row with the same sample
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_SAMPLE_CHECKS_H_
