// One cycle's reading with a value in every field, as a record's test and its bench take them.
#pragma once

#include "derived/dew_point.h"
#include "derived/uv_index.h"
#include "reading.h"
#include "units.h"

namespace test {

// Every value is fixed, so each call gives the same reading. The dew point and UV index are
// computed from the same literals as their inputs, so a changed temperature, humidity or count
// must be changed in both places.
inline publisher::Reading typical_reading() {
  using namespace publisher;
  // Turns three raw 16-bit counts into units through the given conversion.
  const auto vector = [](double (*to_unit)(int16_t), int16_t x, int16_t y, int16_t z) {
    return Vector3{to_unit(x), to_unit(y), to_unit(z)};
  };
  Reading reading;
  // This is 2024-05-01T12:34:56.789Z plus 123456 ns, which a millisecond format drops.
  reading.time_ns = 1'714'566'896'789'123'456;
  reading.cycle = 42;
  reading.seq = 42;
  // The double just below 1006.53: printing it with 16 significant digits would lose the
  // difference.
  reading.pressure_hpa = 1006.5299999999999;
  reading.temperature_c = 21.456;
  reading.humidity_pct = 48.004;
  reading.dew_point_c = DewPointC(21.456, 48.004);
  reading.board_temperature_c = 27.912;
  reading.board_humidity_pct = 32.5;
  reading.cpu_temperature_c = 47.25;
  reading.temperature_compensated = true;
  reading.illuminance_lx = 312;
  reading.uv_count = 767;
  reading.uv_index = UvIndex(767);
  reading.voc_raw = 31245;
  reading.voc_index = 103;
  reading.roll_deg = 1.2345f;
  reading.pitch_deg = -0.5f;
  reading.yaw_deg = -179.99f;
  reading.heading_deg = 357.65;
  reading.acceleration_g = vector(AccelerationG, 164, -82, 16384);
  reading.rotation_dps = vector(RotationDps, 33, -328, 0);
  reading.magnetic_ut = vector(MagneticMicrotesla, 120, -80, -300);
  return reading;
}

}  // namespace test
