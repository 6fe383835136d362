// The LTR390 on arbitrary bytes: the count assembly, the identity check and the UV read-out never
// misbehave.
#include <cstdlib>

#include "LTR390.h"
#include "fuzz_register_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= LTR390_UVS_DATA_BYTES) {
    const int32_t count = LTR390_UVS_Count(data);
    if (count != (data[2] << 16 | data[1] << 8 | data[0])) std::abort();
  }
  install_fuzzed_chip(LTR390_ADDRESS, data, size);
  LTR390_init();
  UVS_value();
  if (uv < 0 || uv > 0xFFFFFF) std::abort();  // three bytes
  return 0;
}
