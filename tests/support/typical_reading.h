// One cycle's readings with a value in every field, as a record's test and its bench take them.
#pragma once

#include "record.h"

namespace test {

inline publisher::Reading typical_reading() {
  publisher::Reading reading;
  reading.time_ns = 1'714'566'896'789'123'456;
  reading.seq = 42;
  reading.pressure_hpa = 1006.5299999999999;
  reading.temperature_c = 21.456;
  reading.humidity_pct = 48.004;
  reading.lux = 312;
  reading.uv_count = 767;
  reading.voc_raw = 31245;
  reading.voc_index = 103;
  reading.roll_deg = 1.2345f;
  reading.pitch_deg = -0.5f;
  reading.yaw_deg = -179.99f;
  reading.accel = {164, -82, 16384};
  reading.gyro = {33, -328, 0};
  reading.mag = {120, -80, -300};
  return reading;
}

}  // namespace test
