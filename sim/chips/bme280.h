// BME280 pressure, temperature and humidity sensor (register map and timing from its datasheet).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "chip_context.h"
#include "chips/bme280_calibration.h"
#include "chips/bme280_registers.h"
#include "chips/register_chip.h"

namespace sim {


class Bme280 : public RegisterChip {
 public:
  using Calibration = Bme280Calibration;
  struct Raw {
    int32_t temperature, pressure, humidity;
  };

  // A part with the given factory trimming: a typical part's by default.
  explicit Bme280(const ChipContext& context, const Calibration& calibration = {});
  // Another part in the same package answers with its own chip_id (a BMP280's is 0x58).
  void set_identity(uint8_t chip_id) { chip_id_ = chip_id; registers_[bme280_registers::ID] = chip_id; }

  // The datasheet's double-precision compensation, used here the other way round: the raw counts
  // whose compensated values come closest to the scene.
  static Raw raw_for(const Calibration& calibration, double temperature_c, double pressure_hpa,
                     double humidity_pct);

 protected:
  // Shadowing: the data registers are brought up to board time once, as a read begins, and a
  // measurement that ends during the burst reaches them only after it.
  void start_read() override;
  uint8_t read_register(uint8_t reg) override;
  void write_register(uint8_t reg, uint8_t value) override;

 private:
  void reset();
  void update();
  double measurement_seconds() const;
  double standby_seconds() const;
  void latch_measurement(double at_seconds);

  ChipContext context_;
  Calibration calibration_;
  std::array<uint8_t, 256> registers_{};
  uint8_t chip_id_ = bme280_registers::CHIP_ID;
  uint8_t ctrl_hum_pending_ = 0;  // takes effect with the next write to ctrl_meas
  uint8_t osrs_h_ = 0;
  double mode_set_at_ = 0.0;
  std::optional<int64_t> latched_cycle_;
};

}  // namespace sim
