// The BME280 on arbitrary bytes: the trimming and frame parsers and the compensation give defined
// results for any bytes, and the driver reads them from a register file just the same.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "BME280.h"
#include "BME280_Compensation.h"
#include "fuzz_register_chip.h"

namespace {

void check(double pressure, double temperature, double humidity) {
  // Humidity is clamped to 0..100; pressure and temperature are finite for any 20-bit raw count.
  if (!(humidity >= 0.0 && humidity <= 100.0)) std::abort();
  if (!std::isfinite(pressure) || !std::isfinite(temperature)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first 32 bytes are the trimming in read order, the next 8 the burst frame.
  uint8_t bytes[BME280_CALIB_BYTES + BME280_FRAME_BYTES] = {};
  std::memcpy(bytes, data, std::min(size, sizeof bytes));
  const BME280_Calibration calib = BME280_Parse_Calibration(bytes);
  const BME280_Raw raw = BME280_Parse_Frame(bytes + BME280_CALIB_BYTES);
  int32_t t_fine = 0;
  const double temperature = BME280_Compensate_Temperature(&raw, &calib, &t_fine);
  check(BME280_Compensate_Pressure(&raw, &calib, t_fine), temperature,
        BME280_Compensate_Humidity(&raw, &calib, t_fine));

  install_fuzzed_chip(BME280_ADDRESS, data, size);
  BME280_Init();
  BME280_value();
  check(pres_raw[0], pres_raw[1], pres_raw[2]);
  return 0;
}
