// What a chip on an I2C bus sees: transfers made of messages, as Linux's I2C_RDWR defines them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

struct Message {
  enum class Kind { Write, Read };
  Kind kind;
  std::vector<uint8_t> bytes;  // a write's bytes; a read's bytes once the device has answered
  size_t read_length = 0;      // for a read: how many bytes the master clocks in

  static Message write(std::vector<uint8_t> bytes) { return {Kind::Write, std::move(bytes), 0}; }
  static Message read(size_t length) { return {Kind::Read, {}, length}; }
};

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // Carries out one transfer (a start, the messages with repeated starts, a stop). A device fills
  // each read message with exactly read_length bytes. Returns false when it does not acknowledge.
  virtual bool transfer(std::span<Message> messages) = 0;
};

}  // namespace sim
