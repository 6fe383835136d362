// The scene's pose seen from the board: what the motion sensor's axes feel. The board frame is the
// ICM-20948's accelerometer frame: X and Y along the board, Z out of its component side.
#pragma once

#include "scene.h"

namespace sim {

struct Vector3 {
  double x, y, z;
};

// What an accelerometer at rest measures, in g: the reaction to gravity, pointing up.
Vector3 resting_acceleration_g(const Conditions& conditions);
// The earth's magnetic field in the board frame, in microtesla.
Vector3 field_ut(const Conditions& conditions);
// The board's angular rate about its own axes, in degrees per second, from the pose around t.
Vector3 rate_dps(const Scene& scene, double seconds);

}  // namespace sim
