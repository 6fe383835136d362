#include "mqtt_discovery.h"

#include <cmath>
#include <optional>

namespace publisher {
namespace {

// A reading of the record as Home Assistant sees it. Device classes and units are the ones Home
// Assistant defines for its sensor platform; a reading it has no class for has none.
struct Reading {
  const char* key;
  const char* name;
  const char* unit;          // nullptr: no unit
  const char* device_class;  // nullptr: no device class
  bool per_axis = false;     // an [x, y, z] array in the record
};

constexpr Reading kReadings[] = {
    {"pressure_hpa", "Pressure", "hPa", "atmospheric_pressure"},
    {"temperature_c", "Temperature", "°C", "temperature"},
    {"humidity_pct", "Humidity", "%", "humidity"},
    {"dew_point_c", "Dew point", "°C", "temperature"},
    {"illuminance_lx", "Illuminance", "lx", "illuminance"},
    {"uv_count", "UV count", nullptr, nullptr},
    {"uv_index", "UV index", "UV index", nullptr},
    {"voc_raw", "VOC raw signal", nullptr, nullptr},
    // An index from 1 to 500, not a concentration: Home Assistant's VOC classes want µg/m³ or ppm.
    {"voc_index", "VOC index", nullptr, nullptr},
    {"roll_deg", "Roll", "°", nullptr},
    {"pitch_deg", "Pitch", "°", nullptr},
    {"yaw_deg", "Yaw", "°", nullptr},
    {"acceleration_g", "Acceleration", "g", nullptr, true},
    {"rotation_dps", "Rotation", "°/s", nullptr, true},
    {"magnetic_ut", "Magnetic field", "µT", nullptr, true},
};

constexpr const char* kAxisKeys[] = {"x", "y", "z"};
constexpr const char* kAxisNames[] = {"X", "Y", "Z"};
constexpr const char* kBoardModel = "BME280, TSL2591, LTR390, SGP40 and ICM-20948 on I2C";

nlohmann::json Device(const DiscoverySettings& settings) {
  return {{"identifiers", nlohmann::json::array({"envmon_" + settings.node})},
          {"name", "envmon " + settings.node},
          {"model", kBoardModel},
          {"sw_version", settings.sw_version}};
}

RetainedMessage Config(const DiscoverySettings& settings, const Reading& reading, const std::string& key,
                       const std::string& name, const std::string& value_template) {
  nlohmann::json config = {
      {"name", name},
      {"unique_id", "envmon_" + settings.node + "_" + key},
      {"state_topic", settings.state_topic},
      {"value_template", value_template},
      {"state_class", "measurement"},
      {"availability_topic", settings.status_topic},
      {"device", Device(settings)},
  };
  if (reading.unit != nullptr) config["unit_of_measurement"] = reading.unit;
  if (reading.device_class != nullptr) config["device_class"] = reading.device_class;
  // 0 in Home Assistant means "never expires": with a state every cycle there is no interval to
  // take three of, and availability rests on the status topic alone.
  if (settings.interval_seconds > 0) {
    config["expire_after"] = static_cast<long>(std::ceil(3 * settings.interval_seconds));
  }
  return {settings.discovery_prefix + "/sensor/" + settings.node + "/" + key + "/config", config.dump()};
}

}  // namespace

Discovery BuildDiscovery(const DiscoverySettings& settings) {
  Discovery discovery{.home_assistant_status_topic = settings.discovery_prefix + "/status", .configs = {}};
  for (const Reading& reading : kReadings) {
    const std::string key = reading.key;
    if (!reading.per_axis) {
      // A null value renders as "None", which Home Assistant takes as an unknown state.
      discovery.configs.push_back(
          Config(settings, reading, key, reading.name, "{{ value_json." + key + " }}"));
      continue;
    }
    for (int axis = 0; axis < 3; ++axis) {
      // The whole array is null when its chip failed.
      const std::string value_template = "{{ (value_json." + key + " or [none, none, none])[" +
                                         std::to_string(axis) + "] }}";
      discovery.configs.push_back(Config(settings, reading, key + "_" + kAxisKeys[axis],
                                         std::string(reading.name) + " " + kAxisNames[axis], value_template));
    }
  }
  return discovery;
}

}  // namespace publisher
