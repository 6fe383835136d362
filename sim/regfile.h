// A plain register-file device for tests: 256 bytes behind a register pointer, as most sensor
// chips have, with every access recorded. The first byte of a write sets the pointer; further
// bytes are stored at it, and reads come from it, the pointer advancing by one each time.
#pragma once

#include <array>
#include <initializer_list>
#include <vector>

#include "i2c_device.h"

namespace sim {

class Regfile : public I2cDevice {
 public:
  struct Access {
    enum class Kind { Read, Write };
    Kind kind;
    uint8_t reg;
    uint8_t value;
    bool operator==(const Access&) const = default;
  };

  // Pins bytes from `first` on to the given values.
  void set(uint8_t first, std::initializer_list<uint8_t> values);
  uint8_t value(uint8_t reg) const { return bytes_[reg]; }
  const std::vector<Access>& accesses() const { return accesses_; }
  void clear_accesses() { accesses_.clear(); }

  bool transfer(std::span<Message> messages) override;

 private:
  std::array<uint8_t, 256> bytes_{};
  uint8_t pointer_ = 0;
  std::vector<Access> accesses_;
};

}  // namespace sim
