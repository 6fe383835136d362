// TSL2591 ambient light sensor: the COMMAND byte, two photodiode channels that integrate while the
// sensor is powered and enabled, gain and integration time, and the ALS interrupts (register map
// and timing from its datasheet).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "chip_context.h"
#include "chips/register_chip.h"
#include "chips/tsl2591_registers.h"

namespace sim {


class Tsl2591 : public RegisterChip {
 public:
  explicit Tsl2591(const ChipContext& context);
  // Another part answers with its own device ID.
  void set_identity(uint8_t id) { id_ = id; registers_[tsl2591_registers::ID] = id; }

  // Every transfer first brings the data registers up to board time.
  bool transfer(std::span<Message> messages) override;

  // Counts of a full integration period for the given light, before saturation: channel 0 sees
  // visible and infrared light, channel 1 infrared alone.
  struct Counts {
    double ch0, ch1;
  };
  static Counts counts_for(double illuminance_lux, double infrared_ratio, uint8_t again,
                           uint8_t atime);
  // The ADC's full scale for an integration time code: 37888 at 100 ms, 65535 above.
  static uint16_t max_count(uint8_t atime);
  // The ENABLE register: PON (oscillator), AEN (ADC) and the interrupt enables.
  uint8_t enable_bits() const { return registers_[0x00]; }

 protected:
  // The COMMAND byte: a normal transaction sets the register pointer, a special function acts.
  std::optional<uint8_t> start_write(uint8_t command) override;
  uint8_t read_register(uint8_t reg) override;
  void write_register(uint8_t reg, uint8_t value) override;

 private:
  void reset();
  void update();
  void complete_cycle(double end_seconds);
  void special_function(uint8_t function);
  bool integrating() const;
  double period_seconds() const;
  void restart_integration();

  ChipContext context_;
  std::array<uint8_t, 32> registers_{};
  uint8_t id_ = tsl2591_registers::ID_VALUE;
  double integration_start_ = 0.0;  // board time at which the current run of cycles began
  int64_t cycles_done_ = 0;         // cycles of that run already latched into the data registers
  int out_of_range_run_ = 0;        // consecutive cycles outside the persist thresholds
};

}  // namespace sim
