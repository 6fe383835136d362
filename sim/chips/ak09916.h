// AK09916 three-axis magnetometer (register map, modes and timing from its datasheet). On the
// sensor board it sits on the ICM-20948's auxiliary bus, with its X axis along the ICM-20948's X
// and its Y and Z axes opposite to the ICM-20948's.
#pragma once

#include <array>
#include <cstdint>

#include "chip_context.h"
#include "chips/ak09916_registers.h"
#include "chips/register_chip.h"

namespace sim {

class Ak09916 : public RegisterChip {
 public:
  explicit Ak09916(const ChipContext& context);
  // A defective part measures without ever setting DRDY.
  void set_defective() { never_ready_ = true; }
  // Another part answers with its own device ID in WIA2.
  void set_identity(uint8_t wia2) { wia2_ = wia2; }
  // The board's hard and soft iron, in the chip's own axes: what it measures is
  // soft_iron · field + offset_ut (soft_iron symmetric: XX, YY, ZZ, XY, XZ, YZ).
  void set_distortion(const std::array<double, 3>& offset_ut,
                      const std::array<double, 6>& soft_iron);
  // CNTL2's MODE field: 0 is power-down.
  uint8_t mode() const { return mode_; }

 protected:
  uint8_t read_register(uint8_t reg) override;
  void write_register(uint8_t reg, uint8_t value) override;

 private:
  void reset();
  void update();
  void set_mode(uint8_t mode);
  void latch_measurement(double at_seconds);

  ChipContext context_;
  uint8_t mode_ = 0;
  double mode_set_at_ = 0.0;
  int64_t measurements_ = 0;  // measurements completed since the mode was set
  bool drdy_ = false;
  bool dor_ = false;
  bool data_read_ = false;  // from the first data register read until ST2 is read
  bool never_ready_ = false;
  uint8_t wia2_ = ak09916_registers::WIA2_VALUE;
  std::array<uint8_t, 6> data_{};  // HXL .. HZH
  std::array<double, 3> offset_ut_{};
  std::array<double, 6> soft_iron_ = {1.0, 1.0, 1.0, 0.0, 0.0, 0.0};
};

}  // namespace sim
