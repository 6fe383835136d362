// The physical world that the chips sense, as smooth functions of board time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Conditions {
  // Air at the board.
  double pressure_hpa;
  double temperature_c;
  double humidity_pct;
  double voc_ppb;  // volatile organic compounds, ethanol equivalent
  // Light at the sensors' windows.
  double illuminance_lux;  // visible light
  double infrared_ratio;   // infrared share of the total irradiance, 0 to 1
  double uv_index;
  // Orientation of the board's axes (X and Y along the board, Z out of its component side) from
  // the earth's north, west and up: yaw about up (counter-clockwise seen from above), then pitch
  // about the turned Y, then roll about X (Z-Y-X order), in degrees.
  double roll_deg;
  double pitch_deg;
  double yaw_deg;
  // The earth's magnetic field in the earth frame (north, east, down), in microtesla.
  double field_north_ut;
  double field_east_ut;
  double field_down_ut;
  // The room around the board, whose air the processor beneath warms (processor.h), and the
  // processor's temperature as its thermal zone gives it.
  double room_temperature_c;
  double room_humidity_pct;
  double cpu_temperature_c;
};

class Scene {
 public:
  virtual ~Scene() = default;
  virtual Conditions at(double seconds) const = 0;
  // Whether the board's air is held still, the processor's heat included: the board then reads
  // exactly the conditions the scene gives.
  virtual bool still_air() const { return false; }
};

// Conditions that never change, the processor's heat on the board included; the "still" scene and
// tests use it.
class FixedScene : public Scene {
 public:
  explicit FixedScene(const Conditions& conditions) : conditions_(conditions) {}
  Conditions at(double) const override { return conditions_; }
  bool still_air() const override { return true; }

 private:
  Conditions conditions_;
};

Conditions still_conditions();

// The "headings" scene holds the board at each of these poses in turn, for kPoseSeconds each: it
// moves to the pose in the first kPoseMoveSeconds, then holds it still. Heading is the compass's:
// clockwise from north seen from above (east 90), the opposite sense to the yaw.
struct HeldPose {
  double heading_deg;
  double roll_deg;
  double pitch_deg;
};
const std::vector<HeldPose>& held_poses();
inline constexpr double kPoseSeconds = 30.0;
inline constexpr double kPoseMoveSeconds = 5.0;

// A scene by name, or nullptr for an unknown name.
std::unique_ptr<Scene> make_scene(std::string_view name, uint64_t seed);
std::vector<std::string> scene_names();

// Smooth seeded noise in [-1, 1]: the same (seed, channel, time) always gives the same value.
double smooth_noise(uint64_t seed, uint32_t channel, double seconds, double period_seconds);

}  // namespace sim
