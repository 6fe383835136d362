// The motion driver and its filter on arbitrary bytes: the sample decoders, set-up, sampling, the
// offset calibration and the orientation filter never misbehave, and the angles stay finite.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ICM20948.h"
#include "fuzz_register_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t bytes[6] = {};
  std::memcpy(bytes, data, std::min(size, sizeof bytes));
  int16_t big[3], little[3];
  icm20948DecodeAxes(bytes, big);
  ak09916DecodeAxes(bytes, little);
  // The two byte orders are each other's mirror.
  for (int axis = 0; axis < 3; ++axis)
    if (static_cast<uint16_t>(big[axis]) != __builtin_bswap16(static_cast<uint16_t>(little[axis])))
      std::abort();

  install_fuzzed_chip(ICM20948_ADDRESS, data, size);
  MotionSensorType type = None;
  ImuAngles angles{};
  ImuAxes gyro{}, accel{}, magn{};
  imuInit(&type);
  for (int cycle = 0; cycle < 3; ++cycle) imuDataGet(&angles, &gyro, &accel, &magn);
  if (!std::isfinite(angles.fRoll) || !std::isfinite(angles.fPitch) || !std::isfinite(angles.fYaw))
    std::abort();
  return 0;
}
