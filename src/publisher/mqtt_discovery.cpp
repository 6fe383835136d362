/*
 * Turns the board's settings and the DEV_READINGS and DEV_CHIPS tables into retained messages that
 * describe each entity to Home Assistant. An entity starts as the JSON from Entity, gains the keys
 * of its kind, and becomes a topic and a payload in Message. Message and NodeConfigFilter spell
 * out the same topic layout and must change together, or old configs no longer match the filter.
 * ConfigurationUrl and CpuinfoModel work out text for two optional settings. Nothing here keeps
 * state between calls.
 */
#include "mqtt_discovery.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "DEV_Chips.h"
#include "mqtt_text.h"

namespace publisher {
namespace {

constexpr const char* kAxisKeys[] = {"x", "y", "z"};
constexpr const char* kAxisNames[] = {"X", "Y", "Z"};
constexpr const char* kOriginName = "envmon";

// The chips on bus 1 as a list: "BME280, TSL2591, ... and ICM-20948 on I2C".
std::string BoardModel() {
  std::vector<const char*> names;
  for (const DEV_Chip_Info& chip : DEV_CHIPS)
    if (chip.bus == DEV_BUS_I2C1) names.push_back(chip.name);
  std::string model;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, i = 1 gets ", " and i = 2, the last, gets " and ", so no comma stands
    // before "and".
    if (i > 0) model += i + 1 == names.size() ? " and " : ", ";
    model += names[i];
  }
  return model + " on I2C";
}

nlohmann::json Device(const DiscoverySettings& settings) {
  // Home Assistant groups entities into one device by this identifier, so it has to be the same in
  // every config of the node.
  nlohmann::json device = {{"identifiers", nlohmann::json::array({"envmon_" + settings.node})},
                           {"name", "envmon " + settings.node},
                           {"model", BoardModel()},
                           {"sw_version", settings.sw_version}};
  // An unset value leaves its key out altogether instead of sending a null.
  if (settings.hw_version) device["hw_version"] = *settings.hw_version;
  if (settings.configuration_url) device["configuration_url"] = *settings.configuration_url;
  return device;
}

// What every entity of the board shares: its id, where its state and availability come from, its
// device and who sent it.
nlohmann::json Entity(const DiscoverySettings& settings, const std::string& key, const std::string& name,
                      const std::string& value_template) {
  // With a state every cycle, three cycles; Home Assistant takes whole seconds.
  const double period = settings.interval_seconds > 0 ? settings.interval_seconds : kCyclePeriodSeconds;
  // The node in unique_id keeps the same key on two boards apart. For expire_after, an interval of
  // 10 s gives 30, and an interval of 0 gives 3 x 0.59 = 1.77, rounded up to 2 so that it never
  // falls short of three cycles.
  return {
      {"name", name},
      {"unique_id", "envmon_" + settings.node + "_" + key},
      {"state_topic", settings.state_topic},
      {"value_template", value_template},
      {"availability_topic", settings.status_topic},
      {"expire_after", static_cast<long>(std::ceil(3 * period))},
      {"device", Device(settings)},
      {"origin", {{"name", kOriginName}, {"sw_version", settings.sw_version}}},
  };
}

// Node and key must each be a single topic level, or NodeConfigFilter does not match the result.
// dump() throws on a string that is not UTF-8, so text from outside has to be checked before it
// gets into a config.
RetainedMessage Message(const DiscoverySettings& settings, const char* component, const std::string& key,
                        const nlohmann::json& config) {
  return {settings.discovery_prefix + "/" + component + "/" + settings.node + "/" + key + "/config",
          config.dump()};
}

RetainedMessage SensorConfig(const DiscoverySettings& settings, const DEV_Reading_Info& reading, const std::string& key,
                             const std::string& name, const std::string& value_template) {
  nlohmann::json config = Entity(settings, key, name, value_template);
  config["state_class"] = reading.state_class;
  config["suggested_display_precision"] = reading.precision;
  // A null pointer in the table means the reading has no such trait. The tests also keep a null
  // const char* from being turned into a JSON string, which would read through it.
  if (reading.unit != nullptr) config["unit_of_measurement"] = reading.unit;
  if (reading.device_class != nullptr) config["device_class"] = reading.device_class;
  if (reading.icon != nullptr) config["icon"] = reading.icon;
  if (reading.diagnostic) config["entity_category"] = "diagnostic";
  // Home Assistant enables an entity unless told otherwise, so the key is needed only for false.
  if (!reading.enabled_by_default) config["enabled_by_default"] = false;
  return Message(settings, "sensor", key, config);
}

void AddSensors(const DiscoverySettings& settings, std::vector<RetainedMessage>* configs) {
  for (const DEV_Reading_Info& reading : DEV_READINGS) {
    // The row is recognised by its address in the table, so the loop must bind a reference: a copy
    // would never compare equal, and the sensor would be announced without its value.
    if (&reading == &DEV_READINGS[DEV_READING_SEA_LEVEL_PRESSURE] && !settings.sea_level_pressure)
      continue;
    if (&reading == &DEV_READINGS[DEV_READING_CALIBRATION_ERROR] && !settings.calibration_error)
      continue;
    const std::string key = reading.key;
    if (!reading.per_axis) {
      // A null value renders as "None", which Home Assistant takes as an unknown state.
      configs->push_back(SensorConfig(settings, reading, key, reading.name, "{{ value_json." + key + " }}"));
      continue;
    }
    // For a key "k", axis 1 gives the entity key "k_y", a name ending in " Y" and a template that
    // takes element [1].
    for (int axis = 0; axis < 3; ++axis) {
      // The whole array is null when its chip failed.
      const std::string value_template =
          "{{ (value_json." + key + " or [none, none, none])[" + std::to_string(axis) + "] }}";
      configs->push_back(SensorConfig(settings, reading, key + "_" + kAxisKeys[axis],
                                      std::string(reading.name) + " " + kAxisNames[axis], value_template));
    }
  }
  // The queue says "dropped" once it has had to drop a state, and from then on.
  nlohmann::json dropped = Entity(settings, "dropped", "States dropped", "{{ value_json.dropped | default(0) }}");
  // The count starts again at 0 with a new queue; total_increasing makes Home Assistant read such
  // a fall as a reset, not as a negative change.
  dropped["state_class"] = "total_increasing";
  dropped["suggested_display_precision"] = 0;
  dropped["icon"] = "mdi:tray-remove";
  dropped["entity_category"] = "diagnostic";
  configs->push_back(Message(settings, "sensor", "dropped", dropped));
}

void AddBinarySensors(const DiscoverySettings& settings, std::vector<RetainedMessage>* configs) {
  for (const DEV_Chip_Info& chip : DEV_CHIPS) {
    const std::string state = "value_json.sensors." + std::string(chip.key);
    const std::string key = std::string(chip.key) + "_problem";
    // ON means trouble for the "problem" class, so any word but 'ok' turns it on, as does a chip
    // absent from the sensors object.
    nlohmann::json config = Entity(settings, key, chip.name, "{{ 'OFF' if " + state + " == 'ok' else 'ON' }}");
    config["device_class"] = "problem";
    config["entity_category"] = "diagnostic";
    // The chip's own word for its state ("failing", ...) as the entity's attribute.
    config["json_attributes_topic"] = settings.state_topic;
    // tojson is needed because attributes must arrive as JSON, and a dict rendered plainly has
    // single quotes.
    config["json_attributes_template"] = "{{ {'state': " + state + "} | tojson }}";
    configs->push_back(Message(settings, "binary_sensor", key, config));
  }
  nlohmann::json warming_up =
      Entity(settings, "warming_up", "Warming up", "{{ 'ON' if value_json.warming_up else 'OFF' }}");
  warming_up["icon"] = "mdi:timer-sand";
  warming_up["entity_category"] = "diagnostic";
  configs->push_back(Message(settings, "binary_sensor", "warming_up", warming_up));
}

}  // namespace

// The list must be complete before IsStaleConfig is asked about a topic, since whatever is not in
// it counts as stale.
Discovery BuildDiscovery(const DiscoverySettings& settings) {
  Discovery discovery{.home_assistant_status_topic = settings.discovery_prefix + "/status",
                      .node_config_filter = NodeConfigFilter(settings.discovery_prefix, settings.node),
                      .configs = {}};
  AddSensors(settings, &discovery.configs);
  AddBinarySensors(settings, &discovery.configs);
  return discovery;
}

std::string NodeConfigFilter(std::string_view discovery_prefix, std::string_view node) {
  return std::string(discovery_prefix) + "/+/" + std::string(node) + "/+/config";
}

bool IsStaleConfig(const Discovery& discovery, std::string_view topic) {
  // Only topics are compared, so a config whose payload alone has changed is not stale: sending it
  // again replaces it. With sea_level_pressure turned off, that sensor's old topic is no longer
  // listed and becomes stale.
  return std::none_of(discovery.configs.begin(), discovery.configs.end(),
                      [&](const RetainedMessage& config) { return config.topic == topic; });
}

std::optional<std::string> ConfigurationUrl(std::string_view page_url, std::string_view host_name) {
  constexpr std::string_view kScheme = "http://";
  if (!page_url.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = page_url.substr(kScheme.size());
  // An IPv6 literal holds colons of its own: the port's colon follows its ']'.
  const std::size_t host_end = rest.starts_with("[") ? rest.find(']') + 1 : rest.find(':');
  // A '[' without its ']' gives npos + 1, which wraps to 0, the same value as an empty host. A
  // plain host with no port gives npos.
  if (host_end == 0 || host_end == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, host_end);
  if (host == "localhost" || host == "[::1]" || host.starts_with("127.")) return std::nullopt;
  if (host != "0.0.0.0" && host != "[::]") return std::string(page_url);
  return std::string(kScheme) + std::string(host_name) + std::string(rest.substr(host_end));
}

std::optional<std::string> CpuinfoModel(std::string_view cpuinfo) {
  while (!cpuinfo.empty()) {
    // The last line may lack a newline; find then gives npos, and the minimum makes the line run
    // to the end of the text.
    const std::size_t end = std::min(cpuinfo.find('\n'), cpuinfo.size());
    const std::string_view line = cpuinfo.substr(0, end);
    // Removing more than the view holds is undefined, hence the clamp for a last line without a
    // newline.
    cpuinfo.remove_prefix(std::min(end + 1, cpuinfo.size()));
    const std::size_t colon = line.find(':');
    // The test for 0 keeps colon - 1 below from wrapping round.
    if (colon == std::string_view::npos || colon == 0) continue;
    // In "Model\t\t: X" the colon is at 7 and the last character before the tabs at 4, so the name
    // is the first 5 characters. The comparison is exact: "model name" does not match.
    const std::string_view name = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    if (name != "Model") continue;
    const std::size_t start = line.find_first_not_of(" \t", colon + 1);
    if (start == std::string_view::npos) return std::nullopt;
    const std::string model(line.substr(start, line.find_last_not_of(" \t\r") + 1 - start));
    // The config is JSON, which holds UTF-8 text alone.
    if (MqttStringProblem(model)) return std::nullopt;
    return model;
  }
  return std::nullopt;
}

}  // namespace publisher
