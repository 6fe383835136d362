// SI values from the raw counts the drivers deliver, derived from the settings the drivers' set-up
// writes and the sensitivities their headers give, so that a driver's new setting changes them.
#ifndef ENVMON_PUBLISHER_UNITS_H_
#define ENVMON_PUBLISHER_UNITS_H_

#include <cstdint>

#include "ICM20948.h"
#include "LTR390.h"
#include "reading.h"

namespace publisher {

inline constexpr double kAccelCountsPerG = ICM20948_ACCEL_COUNTS_PER_G;
inline constexpr double kGyroCountsPerDps = ICM20948_GYRO_COUNTS_PER_DPS;
inline constexpr double kMagMicroteslaPerCount = AK09916_MICROTESLA_PER_LSB;

// LTR390 datasheet, UV sensitivity: 2300 counts per UV index at gain 18 and 20-bit resolution
// (400 ms); the count grows in proportion to the gain and to the conversion time, which doubles
// with each resolution bit.
inline constexpr double kUvCountsPerIndexAtGain18Res20 = 2300.0;

constexpr double UvCountsPerIndex(int gain, int resolution_bits) {
  double counts = kUvCountsPerIndexAtGain18Res20 * gain / 18.0;
  for (int bits = resolution_bits; bits < 20; ++bits) counts /= 2.0;
  for (int bits = resolution_bits; bits > 20; --bits) counts *= 2.0;
  return counts;
}
// For the register values ALS_UVS_GAIN and ALS_UVS_MEAS_RATE hold.
constexpr double UvCountsPerIndexFor(uint8_t gain_setting, uint8_t meas_rate_setting) {
  return UvCountsPerIndex(LTR390_Gain_Of(gain_setting),
                          LTR390_Resolution_Bits_Of(meas_rate_setting));
}
// About 383 counts per UV index at the set-up's gain 3 and 20 bits.
inline constexpr double kUvCountsPerIndex =
    UvCountsPerIndexFor(LTR390_GAIN_SETTING, LTR390_MEAS_RATE_SETTING);
static_assert(kUvCountsPerIndex > 0.0, "the set-up writes a gain and a resolution the chip has");

double AccelerationG(int16_t count);
double RotationDps(int16_t count);
double MagneticMicrotesla(int16_t count);
// The AK09916's sample as read (HXL to ST2, little-endian counts), in µT in the accelerometer's
// axes.
Vector3 FieldSampleMicrotesla(const uint8_t data[AK09916_SAMPLE_BYTES]);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_UNITS_H_
