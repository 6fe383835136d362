// The LTR390 driver on arbitrary register bytes: identity check and UV read-out never misbehave.
#include <cstdlib>

#include "LTR390.h"
#include "fuzz_register_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  install_fuzzed_chip(LTR390_ADDRESS, data, size);
  LTR390_init();
  UVS_value();
  if (uv < 0 || uv > 0xFFFFFF) std::abort();  // three bytes
  return 0;
}
