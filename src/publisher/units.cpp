/*
 * Scales signed raw counts by the header's constants, and builds the magnetic vector from sample
 * bytes with each axis's sign applied.
 */
#include "units.h"

namespace publisher {

double AccelerationG(int16_t count) { return count / kAccelCountsPerG; }

double RotationDps(int16_t count) { return count / kGyroCountsPerDps; }

double MagneticMicrotesla(int16_t count) { return count * kMagMicroteslaPerCount; }

Vector3 FieldSampleMicrotesla(const uint8_t data[AK09916_SAMPLE_BYTES]) {
  const auto axis = [&](int index) {
    // Joined low byte first, then narrowed to 16 bits for the sign: 0xFF, 0xFF is -1.
    return MagneticMicrotesla(static_cast<int16_t>(data[2 * index] | data[2 * index + 1] << 8));
  };
  return {AK09916_AXIS_SIGN_X * axis(0), AK09916_AXIS_SIGN_Y * axis(1),
          AK09916_AXIS_SIGN_Z * axis(2)};
}

}  // namespace publisher
