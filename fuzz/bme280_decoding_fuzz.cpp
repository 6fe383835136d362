// The BME280 driver on arbitrary register bytes: trimming parameters and raw readings of any
// value give defined results, never a crash or undefined behaviour.
#include <cmath>
#include <cstdlib>

#include "BME280.h"
#include "fuzz_register_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  install_fuzzed_chip(BME280_ADDRESS, data, size);
  BME280_Init();
  BME280_value();
  // Humidity is clamped to 0..100; pressure and temperature are finite for any 20-bit raw count.
  if (!(pres_raw[2] >= 0.0 && pres_raw[2] <= 100.0)) std::abort();
  if (!std::isfinite(pres_raw[0]) || !std::isfinite(pres_raw[1])) std::abort();
  return 0;
}
