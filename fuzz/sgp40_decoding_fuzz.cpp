// The SGP40 on arbitrary bytes: the measure frame carries its words with their CRCs for any
// values, any humidity and temperature (NaN and infinities too) give words with their CRCs, and
// the start-up queries, raw readings and serial read never misbehave.
#include <cstdlib>
#include <cstring>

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

  double air[2] = {0.0, 0.0};
  if (size >= sizeof air) std::memcpy(air, data, sizeof air);
  const SGP40_Compensation compensation = SGP40_Compensation_Of(air[0], air[1]);
  if (compensation.humidity.crc != crc_value(compensation.humidity.msb, compensation.humidity.lsb) ||
      compensation.temperature.crc !=
          crc_value(compensation.temperature.msb, compensation.temperature.lsb))
    std::abort();

  install_fuzzed_chip(SGP40_ADDRESS, data, size);
  SGP40_init();
  SGP40_value();
  measureRaw(extra(0), extra(1));
  SGP40_value_with(&compensation);
  uint64_t serial = 0;
  SGP40_Read_Serial(&serial);
  return 0;
}
