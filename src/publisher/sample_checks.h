// The checks that judge each chip's sample in a cycle: a chip that did not answer is failing; one
// whose data read all 0x00 or all 0xFF, or, where the physics never holds it still, did not change
// by one count over kFrozenCycles cycles, is stuck; then saturation and out-of-range values.
#ifndef ENVMON_PUBLISHER_SAMPLE_CHECKS_H_
#define ENVMON_PUBLISHER_SAMPLE_CHECKS_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "DEV_Chips.h"

namespace publisher {

// A chip's state in a record: ok, or why its values are null.
enum class ChipCheck { kOk, kFailing, kStuck, kSaturated, kOutOfRange, kAbsent, kWrongChip };
using ChipChecks = std::array<ChipCheck, DEV_CHIP_COUNT>;
// "ok", "failing", "stuck", "saturated", "out_of_range", "absent", "wrong_chip"
const char* ChipCheckName(ChipCheck check);

// One chip's part of a cycle.
struct ChipSample {
  bool transferred = false;        // every transfer went through
  bool answered = false;           // and every CRC matched
  std::span<const uint8_t> data;   // the data registers (the SGP40's answer) as read
  bool saturated = false;          // the chip says its measurement overflowed
  bool out_of_range = false;       // a value outside the chip's physical range
};
using CycleSamples = std::array<ChipSample, DEV_CHIP_COUNT>;

// Cycles without a change of one count after which a BME280 (whose pressure noise, 3.3 Pa at x1
// oversampling, is above its 2.6 Pa resolution) or an ICM-20948 (whose accelerometer noise is
// some ten counts) is stuck: the same sample for a minute or so.
inline constexpr int kFrozenCycles = 60;

class SampleChecks {
 public:
  // The states each chip's identity check left at set-up: kAbsent and kWrongChip hold for the
  // run; a chip whose identity read stuck or garbled keeps that state until Identified.
  explicit SampleChecks(const ChipChecks& at_set_up);
  // The chip's identity, read again, is now right: its samples are judged from here on.
  void Identified(DEV_Chip chip) { at_set_up_[chip] = ChipCheck::kOk; }
  const ChipChecks& at_set_up() const { return at_set_up_; }

  // The states for one cycle's samples.
  ChipChecks Judge(const CycleSamples& samples);

 private:
  ChipChecks at_set_up_;
  std::array<std::vector<uint8_t>, DEV_CHIP_COUNT> last_{};
  std::array<int, DEV_CHIP_COUNT> unchanged_{};  // cycles in a row with the same sample
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_SAMPLE_CHECKS_H_
