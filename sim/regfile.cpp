#include "regfile.h"

namespace sim {

void Regfile::set(uint8_t first, std::initializer_list<uint8_t> values) {
  uint8_t reg = first;
  for (const uint8_t value : values) bytes_[reg++] = value;
}

bool Regfile::transfer(std::span<Message> messages) {
  for (auto& message : messages) {
    if (message.kind == Message::Kind::Write) {
      if (message.bytes.empty()) continue;
      pointer_ = message.bytes[0];
      for (size_t i = 1; i < message.bytes.size(); ++i) {
        bytes_[pointer_] = message.bytes[i];
        accesses_.push_back({Access::Kind::Write, pointer_, message.bytes[i]});
        ++pointer_;
      }
    } else {
      message.bytes.clear();
      for (size_t i = 0; i < message.read_length; ++i) {
        message.bytes.push_back(bytes_[pointer_]);
        accesses_.push_back({Access::Kind::Read, pointer_, bytes_[pointer_]});
        ++pointer_;
      }
    }
  }
  return true;
}

}  // namespace sim
