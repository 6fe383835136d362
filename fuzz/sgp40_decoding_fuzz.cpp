// The SGP40 driver on arbitrary answer bytes: start-up queries and raw readings never misbehave.
#include "SGP40.h"
#include "fuzz_register_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  install_fuzzed_chip(SGP40_ADDRESS, data, size);
  SGP40_init();
  SGP40_value();
  const auto extra = [&](size_t i) { return size > 256 + i ? data[256 + i] : uint8_t{0}; };
  measureRaw(extra(0), extra(1));
  return 0;
}
