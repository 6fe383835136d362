// SGP40 metal-oxide VOC sensor (command set, word format and timing from its datasheet).
//
// The chip has no registers. The host writes a 16-bit command word, most significant byte first,
// followed by the command's parameter words, each two bytes and a CRC-8. After the command's
// execution time it reads the answer words in the same format. While a command executes the chip
// does not acknowledge its address, so a read that comes too early fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "chip_context.h"
#include "i2c_device.h"
#include "scene.h"

namespace sim {


class Sgp40 : public I2cDevice {
 public:
  static constexpr uint16_t SGP40_MEASURE_RAW_SIGNAL = 0x260F;
  static constexpr uint16_t SGP40_EXECUTE_SELF_TEST = 0x280E;
  static constexpr uint16_t SGP4X_TURN_HEATER_OFF = 0x3615;
  static constexpr uint16_t SGP40_GET_FEATURE_SET = 0x202F;
  static constexpr uint16_t SGP4X_GET_SERIAL_NUMBER = 0x3682;

  static constexpr uint16_t FEATURE_SET = 0x3220;
  static constexpr uint16_t SELF_TEST_PASSED = 0xD400;
  static constexpr uint16_t SELF_TEST_FAILED = 0x4B00;

  // Execution times: how long the chip stays busy after each command, in nanoseconds (the
  // datasheet's maxima).
  static constexpr int64_t MEASURE_RAW_NS = 30'000'000;
  static constexpr int64_t SELF_TEST_NS = 320'000'000;
  static constexpr int64_t FEATURE_SET_NS = 10'000'000;
  static constexpr int64_t SERIAL_NUMBER_NS = 1'000'000;

  explicit Sgp40(const ChipContext& context);
  // A defective part fails its built-in self test.
  void set_defective() { defective_ = true; }
  // Another part answers the feature-set command with its own product type and version.
  void set_identity(uint16_t feature_set) { feature_set_ = feature_set; }
  // Every nth answer comes with a wrong CRC on its first word, as a bit flipped on the wire would.
  void set_bad_crc_every(unsigned n) { bad_crc_every_ = n; }
  // The part's 48-bit serial number, fixed by the board's seed: one seed, one part.
  uint64_t serial_number() const { return serial_number_; }

  bool transfer(std::span<Message> messages) override;
  // A measurement heats the hotplate, and it stays hot until the heater-off command; the self
  // test leaves the chip idle with the hotplate off.
  bool hotplate_on() const { return hotplate_on_; }

  // The CRC-8 of one word as the datasheet defines it: polynomial 0x31, initial value 0xFF, most
  // significant bit first, no reflection, no final XOR.
  static uint8_t crc(uint16_t word);

  // The raw signal in ticks for the given air, when the host passed the given compensation
  // values (relative humidity in %, temperature in degrees Celsius).
  static uint16_t raw_signal(const Conditions& air, double compensation_rh_pct,
                             double compensation_t_c);

 private:
  bool command(const std::vector<uint8_t>& bytes);
  bool answer(Message& message);
  std::vector<uint16_t> answer_words() const;
  bool busy() const;

  ChipContext context_;
  bool defective_ = false;
  uint16_t feature_set_ = FEATURE_SET;
  unsigned bad_crc_every_ = 0;
  uint64_t answers_ = 0;
  bool hotplate_on_ = false;
  uint64_t serial_number_;
  // The command under way or done, and when its answer is ready.
  std::optional<uint16_t> command_;
  int64_t ready_ns_ = 0;
  uint16_t humidity_ticks_ = 0;
  uint16_t temperature_ticks_ = 0;
};

}  // namespace sim
