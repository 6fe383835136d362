// LTR390 ambient light and UV sensor: one measurement per measurement period while enabled, UV in
// UVS mode and ambient light in ALS mode (register map and transfer functions from its datasheet).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "chip_context.h"
#include "chips/ltr390_registers.h"
#include "chips/register_chip.h"

namespace sim {


class Ltr390 : public RegisterChip {
 public:
  explicit Ltr390(const ChipContext& context);
  // Another part answers with its own part number and revision.
  void set_identity(uint8_t part_id) { part_id_ = part_id; registers_[ltr390_registers::PART_ID] = part_id; }

  // The datasheet's transfer functions, before the count is cut to the resolution.
  static double uvs_counts(double uv_index, uint8_t gain_register, uint8_t meas_rate_register);
  static double als_counts(double lux, uint8_t gain_register, uint8_t meas_rate_register);
  // MAIN_CTRL's LS_EN: measuring when set, standby when clear.
  bool light_sensor_enabled() const;

 protected:
  uint8_t read_register(uint8_t reg) override;
  void write_register(uint8_t reg, uint8_t value) override;

 private:
  void reset();
  void update();
  void restart();
  void measure(double completed_at);

  ChipContext context_;
  std::array<uint8_t, 256> registers_{};
  uint8_t part_id_ = ltr390_registers::PART_ID_VALUE;
  double started_at_ = 0.0;
  std::optional<int64_t> latched_;  // the latest measurement of this run in the data registers
};

}  // namespace sim
