#include "scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

uint64_t mix(uint64_t x) {  // splitmix64 finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

double lattice(uint64_t seed, uint32_t channel, int64_t index) {
  const uint64_t h = mix(seed ^ mix((static_cast<uint64_t>(channel) << 40) ^
                                    static_cast<uint64_t>(index)));
  return static_cast<double>(h >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

double wave(double seconds, double period_seconds) {
  return std::sin(2.0 * std::numbers::pi * seconds / period_seconds);
}

// An office on a working day: slow weather, a desk lamp that is switched on close to the light
// sensor now and then, someone who picks the board up and tilts it.
class RoomScene : public Scene {
 public:
  explicit RoomScene(uint64_t seed) : seed_(seed) {}

  Conditions at(double t) const override {
    Conditions c{};
    c.pressure_hpa = 1013.2 + 2.5 * wave(t, 6 * 3600.0) + 0.3 * noise(1, t, 600.0);
    c.temperature_c = 21.5 + 1.2 * wave(t, 3 * 3600.0) + 0.15 * noise(2, t, 90.0);
    c.humidity_pct = 45.0 - 4.0 * wave(t, 3 * 3600.0) + 1.0 * noise(3, t, 120.0);
    c.voc_ppb = 120.0 + 60.0 * std::max(0.0, wave(t, 1800.0)) + 15.0 * noise(4, t, 60.0);
    c.illuminance_lux = 320.0 + 40.0 * noise(5, t, 30.0) + (lamp_on(t) ? 30000.0 : 0.0);
    c.infrared_ratio = lamp_on(t) ? 0.30 : 0.12;
    c.uv_index = 0.35 + 0.05 * noise(6, t, 45.0);
    c.roll_deg = 8.0 * wave(t, 47.0) + 0.3 * noise(7, t, 5.0);
    c.pitch_deg = -5.0 * wave(t, 61.0) + 0.3 * noise(8, t, 5.0);
    c.yaw_deg = 30.0 + 25.0 * wave(t, 173.0);
    c.field_north_ut = 19.5;
    c.field_east_ut = 0.8;
    c.field_down_ut = 44.6;
    return c;
  }

 private:
  // A halogen lamp (rich in infrared) is on from 15 s to 35 s, and for 20 s every ten minutes.
  static bool lamp_on(double t) {
    const double in_period = std::fmod(t, 600.0);
    return in_period >= 15.0 && in_period < 35.0;
  }
  uint64_t seed_;

 protected:
  double noise(uint32_t channel, double t, double period) const {
    return smooth_noise(seed_, channel, t, period);
  }
};

// The room's air and light, with the board on a turntable: a full turn every twenty minutes, so
// that its heading sweeps through every direction, across north and south alike.
class TurntableScene : public RoomScene {
 public:
  using RoomScene::RoomScene;

  Conditions at(double t) const override {
    Conditions c = RoomScene::at(t);
    c.roll_deg = 2.0;
    c.pitch_deg = -1.0;
    c.yaw_deg = -360.0 * t / 1200.0;  // clockwise; never wrapped: the gyroscope sees a steady rate
    return c;
  }
};

// The room's air and light, with someone turning the board slowly through every orientation, as a
// magnetometer's calibration asks: a turn about the vertical every 17 s while it rolls through
// ±170° and pitches through ±75° at periods of their own, so that within a minute its axes have
// pointed every way.
class TurningScene : public RoomScene {
 public:
  using RoomScene::RoomScene;

  Conditions at(double t) const override {
    Conditions c = RoomScene::at(t);
    c.roll_deg = 170.0 * wave(t, 29.0);
    c.pitch_deg = 75.0 * wave(t, 41.0);
    c.yaw_deg = 360.0 * t / 17.0;
    return c;
  }
};

// The room's air held steady (a thermostat, no one in), as a calibration wants it: its temperature
// and humidity do not change, all else is the room's.
class SteadyRoomScene : public RoomScene {
 public:
  using RoomScene::RoomScene;

  Conditions at(double t) const override {
    Conditions c = RoomScene::at(t);
    // A thermostat's room still stirs by a few hundredths of a degree, and its ventilation moves
    // the pressure by a few pascals every few seconds (as a real BME280's own noise would: the
    // board's checks take a sample that holds still for a minute for a stuck chip).
    c.temperature_c = 21.0 + 0.03 * noise(2, t, 90.0);
    c.humidity_pct = 50.0 + 0.2 * noise(3, t, 120.0);
    c.pressure_hpa += 0.05 * wave(t, 7.0);
    return c;
  }
};

double shortest_turn_deg(double from, double to) { return std::remainder(to - from, 360.0); }

// The room's air and light, with the board held still at each of held_poses() in turn.
class HeadingsScene : public RoomScene {
 public:
  using RoomScene::RoomScene;

  Conditions at(double t) const override {
    Conditions c = RoomScene::at(t);
    const auto& poses = held_poses();
    const auto index = static_cast<size_t>(std::floor(std::max(t, 0.0) / kPoseSeconds));
    const HeldPose& to = poses[index % poses.size()];
    // It starts still at the first pose, as a board does when its program starts.
    const HeldPose& from = index == 0 ? to : poses[(index + poses.size() - 1) % poses.size()];
    const double moved = std::max(t, 0.0) - static_cast<double>(index) * kPoseSeconds;
    const double f = std::min(moved / kPoseMoveSeconds, 1.0);
    const double s = f * f * (3.0 - 2.0 * f);  // smoothstep: no jump in the rate either
    // Ends at the pose's own heading, so the next move starts where this one ended.
    const double heading =
        to.heading_deg - (1.0 - s) * shortest_turn_deg(from.heading_deg, to.heading_deg);
    c.roll_deg = from.roll_deg + s * (to.roll_deg - from.roll_deg);
    c.pitch_deg = from.pitch_deg + s * (to.pitch_deg - from.pitch_deg);
    c.yaw_deg = -heading;
    return c;
  }
};

}  // namespace

const std::vector<HeldPose>& held_poses() {
  // Every 15° of heading, across north and south, each with one of six tilts up to 30°.
  static const std::vector<HeldPose> poses = [] {
    constexpr double kTilts[][2] = {{0, 0}, {30, 0}, {0, 30}, {-30, 0}, {0, -30}, {20, -20}};
    std::vector<HeldPose> made;
    for (int i = 0; i < 24; ++i) {
      const auto& tilt = kTilts[i % std::size(kTilts)];
      made.push_back({15.0 * i, tilt[0], tilt[1]});
    }
    return made;
  }();
  return poses;
}

double smooth_noise(uint64_t seed, uint32_t channel, double seconds, double period_seconds) {
  const double x = seconds / period_seconds;
  const double cell = std::floor(x);
  const double f = x - cell;
  const double s = f * f * (3.0 - 2.0 * f);  // smoothstep between lattice values
  const auto i = static_cast<int64_t>(cell);
  return lattice(seed, channel, i) * (1.0 - s) + lattice(seed, channel, i + 1) * s;
}

Conditions still_conditions() {
  Conditions c{};
  c.pressure_hpa = 1013.25;
  c.temperature_c = 22.0;
  c.humidity_pct = 45.0;
  c.voc_ppb = 100.0;
  c.illuminance_lux = 500.0;
  c.infrared_ratio = 0.15;
  c.uv_index = 1.0;
  c.roll_deg = 10.0;
  c.pitch_deg = -5.0;
  c.yaw_deg = 45.0;
  c.field_north_ut = 19.5;
  c.field_east_ut = 0.8;
  c.field_down_ut = 44.6;
  c.room_temperature_c = c.temperature_c;
  c.room_humidity_pct = c.humidity_pct;
  c.cpu_temperature_c = 45.0;
  return c;
}

namespace {

// Still air whose pressure flutters, as gusts on the sensor's port make it, between two values a
// second each: for the typical part's trimming they lie on either side of a step of press_msb
// (counts 0x650b0 and 0x64f50), so a sample read one byte at a time can be torn.
class FlutterScene : public Scene {
 public:
  Conditions at(double t) const override {
    Conditions c = still_conditions();
    c.pressure_hpa = std::fmod(t, 2.0) < 1.0 ? 1003.98 : 1004.58;
    return c;
  }
  bool still_air() const override { return true; }
};

}  // namespace

std::unique_ptr<Scene> make_scene(std::string_view name, uint64_t seed) {
  if (name == "room") return std::make_unique<RoomScene>(seed);
  if (name == "still") return std::make_unique<FixedScene>(still_conditions());
  if (name == "turntable") return std::make_unique<TurntableScene>(seed);
  if (name == "steady") return std::make_unique<SteadyRoomScene>(seed);
  if (name == "flutter") return std::make_unique<FlutterScene>();
  if (name == "turning") return std::make_unique<TurningScene>(seed);
  if (name == "headings") return std::make_unique<HeadingsScene>(seed);
  return nullptr;
}

std::vector<std::string> scene_names() { return {"room", "still", "turntable", "flutter", "turning", "headings", "steady"}; }

}  // namespace sim
