// The common shape of a register-mapped I2C chip: a write's first byte sets the register pointer,
// the bytes after it are written from there on, and reads come from the pointer; the pointer
// advances by one after each byte.
#pragma once

#include <optional>

#include "i2c_device.h"

namespace sim {

class RegisterChip : public I2cDevice {
 public:
  bool transfer(std::span<Message> messages) override {
    for (auto& message : messages) {
      if (message.kind == Message::Kind::Write) {
        if (message.bytes.empty()) continue;
        const std::optional<uint8_t> pointer = start_write(message.bytes[0]);
        if (!pointer) continue;
        pointer_ = *pointer;
        for (size_t i = 1; i < message.bytes.size(); ++i)
          write_register(pointer_++, message.bytes[i]);
      } else {
        message.bytes.clear();
        start_read();
        for (size_t i = 0; i < message.read_length; ++i)
          message.bytes.push_back(read_register(pointer_++));
      }
    }
    return true;
  }

 protected:
  // The first byte of a write: the register pointer, for most chips. A chip that takes it as a
  // command of its own acts on it here and returns the pointer to write from, or nullopt when the
  // bytes after it address no register (the pointer then stays where it was).
  virtual std::optional<uint8_t> start_write(uint8_t first_byte) { return first_byte; }
  // Called once as each read message begins, before its first byte.
  virtual void start_read() {}
  virtual uint8_t read_register(uint8_t reg) = 0;
  virtual void write_register(uint8_t reg, uint8_t value) = 0;

 private:
  uint8_t pointer_ = 0;
};

}  // namespace sim
