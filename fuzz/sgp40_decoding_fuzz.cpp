// The SGP40 on arbitrary bytes: the measure frame carries its words with their CRCs for any
// values, and the start-up queries and raw readings never misbehave.
#include <cstdlib>

#include "SGP40.h"
#include "fuzz_register_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto extra = [&](size_t i) { return size > 256 + i ? data[256 + i] : uint8_t{0}; };
  const SGP40_Measure_Frame frame =
      SGP40_Measure_Frame_Of(SGP40_Humidity_Ticks(extra(1)), SGP40_Temperature_Ticks(extra(0)));
  uint8_t bytes[SGP40_FRAME_BYTES];
  SGP40_Frame_Bytes(&frame, bytes);
  if (bytes[4] != crc_value(bytes[2], bytes[3]) || bytes[7] != crc_value(bytes[5], bytes[6]))
    std::abort();

  install_fuzzed_chip(SGP40_ADDRESS, data, size);
  SGP40_init();
  SGP40_value();
  measureRaw(extra(0), extra(1));
  return 0;
}
