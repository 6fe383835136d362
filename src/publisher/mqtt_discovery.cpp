#include "mqtt_discovery.h"

#include <cmath>
#include <cstddef>
#include <optional>

#include "DEV_Chips.h"

namespace publisher {
namespace {

constexpr const char* kAxisKeys[] = {"x", "y", "z"};
constexpr const char* kAxisNames[] = {"X", "Y", "Z"};

// The chips on bus 1 as a list: "BME280, TSL2591, ... and ICM-20948 on I2C".
std::string BoardModel() {
  std::vector<const char*> names;
  for (const DEV_Chip_Info& chip : DEV_CHIPS)
    if (chip.bus == DEV_BUS_I2C1) names.push_back(chip.name);
  std::string model;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) model += i + 1 == names.size() ? " and " : ", ";
    model += names[i];
  }
  return model + " on I2C";
}

nlohmann::json Device(const DiscoverySettings& settings) {
  return {{"identifiers", nlohmann::json::array({"envmon_" + settings.node})},
          {"name", "envmon " + settings.node},
          {"model", BoardModel()},
          {"sw_version", settings.sw_version}};
}

RetainedMessage Config(const DiscoverySettings& settings, const DEV_Reading_Info& reading, const std::string& key,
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
  for (const DEV_Reading_Info& reading : DEV_READINGS) {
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
