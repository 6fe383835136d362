// A BME280's factory trimming coefficients, as its datasheet names them. Every part has its own;
// the defaults are a typical part's.
#pragma once

#include <cstdint>

namespace sim {

struct Bme280Calibration {
  uint16_t T1 = 27504;
  int16_t T2 = 26435, T3 = -1000;
  uint16_t P1 = 36477;
  int16_t P2 = -10685, P3 = 3024, P4 = 2855, P5 = 140, P6 = -7, P7 = 15500, P8 = -14600, P9 = 6000;
  uint8_t H1 = 75;
  int16_t H2 = 362;
  uint8_t H3 = 0;
  int16_t H4 = 313, H5 = 50;  // signed 12-bit
  int8_t H6 = 30;
};

}  // namespace sim
