// AK09916 three-axis magnetometer (register map, modes and timing from its datasheet). On the
// sensor board it sits on the ICM-20948's auxiliary bus, with its X axis along the ICM-20948's X
// and its Y and Z axes opposite to the ICM-20948's.
#pragma once

#include <array>
#include <cstdint>

#include "chips/register_chip.h"

namespace sim {

class Board;

class Ak09916 : public RegisterChip {
 public:
  // `address` is where the chip sits on the auxiliary bus: a `defective` fault injected there
  // makes it measure without ever setting DRDY.
  Ak09916(const Board& board, int address);

 protected:
  uint8_t read_register(uint8_t reg) override;
  void write_register(uint8_t reg, uint8_t value) override;

 private:
  void reset();
  void update();
  void set_mode(uint8_t mode);
  void latch_measurement(double at_seconds);

  const Board& board_;
  uint8_t mode_ = 0;
  double mode_set_at_ = 0.0;
  int64_t measurements_ = 0;  // measurements stored since the mode was set
  bool drdy_ = false;
  bool dor_ = false;
  bool never_ready_;
  std::array<uint8_t, 6> data_{};  // HXL .. HZH
};

}  // namespace sim
