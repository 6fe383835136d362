// The TSL2591 driver on arbitrary register bytes, integration times and lux thresholds: the lux
// measurement and the thresholds are defined for all of them, and the back-off always ends.
#include <cstdlib>

#include "TSL2591.h"
#include "fuzz_register_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  install_fuzzed_chip(TSL2591_ADDRESS, data, size);
  // Bytes past the 256 registers choose the integration time and the thresholds.
  const auto extra = [&](size_t i) { return size > 256 + i ? data[256 + i] : uint8_t{0}; };
  TSL2591_Init();
  TSL2591_Set_IntegralTime(extra(0) % 8);
  TSL2591_Read_Lux();
  TSL2591_SET_LuxInterrupt(static_cast<uint16_t>(extra(1) | extra(2) << 8),
                           static_cast<uint16_t>(extra(3) | extra(4) << 8));
  TSL2591_Read_FullSpectrum();
  TSL2591_Read_Visible();
  TSL2591_Read_Infrared();
  return 0;
}
