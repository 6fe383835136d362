// ICM-20948 nine-axis motion sensor: four register banks behind REG_BANK_SEL, accelerometer and
// gyroscope from the scene, and the auxiliary I2C master with the AK09916 on its own bus
// (register map, reset values and timing from its datasheet).
#pragma once

#include <array>
#include <cstdint>

#include "chip_context.h"
#include "chips/icm20948_registers.h"
#include "chips/register_chip.h"
#include "i2c_bus.h"

namespace sim {


class Icm20948 : public RegisterChip {
 public:
  explicit Icm20948(const ChipContext& context);
  // Another part answers with its own WHO_AM_I.
  void set_identity(uint8_t who_am_i) { who_am_i_ = who_am_i; banks_[0][icm20948_registers::WHO_AM_I] = who_am_i; }

  // The bus behind the auxiliary master; the AK09916 answers on it at 0x0C.
  I2cBus& auxiliary_bus() { return auxiliary_; }
  // A register of a bank, as the chip holds it (tests look at the slave settings).
  uint8_t register_value(int bank, uint8_t reg) const { return banks_.at(bank).at(reg & 0x7F); }
  // PWR_MGMT_1's SLEEP and USER_CTRL's I2C_MST_EN.
  bool sleeping() const;
  bool master_enabled() const;

 protected:
  uint8_t read_register(uint8_t reg) override;
  void write_register(uint8_t reg, uint8_t value) override;

 private:
  void reset();
  bool awake() const;
  double accel_rate_hz() const;
  double gyro_rate_hz() const;
  double master_rate_hz() const;
  int64_t master_tick() const;
  void run_master();
  void master_cycle();
  int16_t accel_count(int axis) const;
  int16_t gyro_count(int axis) const;

  ChipContext context_;
  I2cBus auxiliary_;
  std::array<std::array<uint8_t, 128>, 4> banks_{};
  uint8_t bank_ = 0;
  uint8_t who_am_i_ = icm20948_registers::WHO_AM_I_VALUE;
  double woke_at_ = 0.0;
  int64_t master_done_tick_ = 0;  // the last sample tick at which the master ran its slaves
};

}  // namespace sim
