// The TSL2591 on arbitrary bytes, integration times and lux thresholds: the lux formula, the lux
// measurement and the thresholds are defined for all of them, and the back-off always ends.
#include <cstdlib>

#include "TSL2591.h"
#include "TSL2591_Lux.h"
#include "fuzz_register_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bytes past the 256 registers choose the integration time, the thresholds and the counts and
  // gain fed to the lux formula.
  const auto extra = [&](size_t i) { return size > 256 + i ? data[256 + i] : uint8_t{0}; };
  const auto channel_0 = static_cast<uint16_t>(extra(5) | extra(6) << 8);
  const auto channel_1 = static_cast<uint16_t>(extra(7) | extra(8) << 8);
  const auto gain = static_cast<uint8_t>(extra(9) & 0x30);
  const uint16_t lux = TSL2591_Lux_From_Counts(channel_0, channel_1, gain, extra(0) % 8);
  if (channel_0 <= 2 * channel_1 && lux != 0) std::abort();

  install_fuzzed_chip(TSL2591_ADDRESS, data, size);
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
