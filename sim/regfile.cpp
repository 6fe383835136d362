/*
 * Stores register bytes directly, without going through write_register.
 */
#include "regfile.h"

namespace sim {

void Regfile::set(uint8_t first, std::initializer_list<uint8_t> values) {
  uint8_t reg = first;
  // After 0xff, reg wraps to 0x00, staying inside bytes_.
  for (const uint8_t value : values) bytes_[reg++] = value;
}

}  // namespace sim
