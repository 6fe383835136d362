// SI values from the raw counts the drivers deliver, for the settings the sensor set-up selects.
#ifndef ENVMON_PUBLISHER_UNITS_H_
#define ENVMON_PUBLISHER_UNITS_H_

#include <cstdint>
#include <optional>

namespace publisher {

// ICM-20948 datasheet, accelerometer sensitivity scale factor: 16384 LSB/g at ACCEL_FS_SEL = 0
// (+-2 g), the full scale ACCEL_CONFIG 0x31 selects.
inline constexpr double kAccelCountsPerG = 16384.0;
// ICM-20948 datasheet, gyroscope sensitivity scale factor: 32.8 LSB/(deg/s) at GYRO_FS_SEL = 2
// (+-1000 deg/s), the full scale GYRO_CONFIG_1 0x35 selects.
inline constexpr double kGyroCountsPerDps = 32.8;
// AK09916 datasheet, magnetic sensor sensitivity: 0.15 uT/LSB (16-bit output, fixed range).
inline constexpr double kMagMicroteslaPerCount = 0.15;

// LTR390 datasheet, UV sensitivity: 2300 counts per UV index at gain 18 and 20-bit resolution
// (400 ms); the count grows in proportion to the gain and to the conversion time, which doubles
// with each resolution bit.
inline constexpr double kUvCountsPerIndexAtGain18Res20 = 2300.0;
// What the set-up selects: ALS_UVS_GAIN 0x01 (gain 3), ALS_UVS_MEAS_RATE 0x06 (20-bit).
inline constexpr int kUvGain = 3;
inline constexpr int kUvResolutionBits = 20;

constexpr double UvCountsPerIndex(int gain, int resolution_bits) {
  double counts = kUvCountsPerIndexAtGain18Res20 * gain / 18.0;
  for (int bits = resolution_bits; bits < 20; ++bits) counts /= 2.0;
  for (int bits = resolution_bits; bits > 20; --bits) counts *= 2.0;
  return counts;
}
// About 383 counts per UV index.
inline constexpr double kUvCountsPerIndex = UvCountsPerIndex(kUvGain, kUvResolutionBits);

double AccelerationG(int16_t count);
double RotationDps(int16_t count);
double MagneticMicrotesla(int16_t count);
// The datasheet's window factor is 1: the board leaves the sensor uncovered.
double UvIndex(int32_t count);

// Magnus formula over water; no dew point exists for a relative humidity of 0 % (or below).
std::optional<double> DewPointC(double temperature_c, double humidity_pct);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_UNITS_H_
