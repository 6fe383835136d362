// The motion driver and its filter on arbitrary register bytes: set-up, sampling, the offset
// calibration and the orientation filter never misbehave, and the angles stay finite.
#include <cmath>
#include <cstdlib>

#include "ICM20948.h"
#include "fuzz_register_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
