// Home Assistant discovery configs, built without a broker.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "mqtt_discovery.h"

namespace publisher {
namespace {

DiscoverySettings Kitchen() {
  return {.discovery_prefix = "homeassistant",
          .node = "kitchen",
          .state_topic = "envmon/kitchen/state",
          .status_topic = "envmon/kitchen/status",
          .interval_seconds = 10,
          .sw_version = "0.1.0"};
}

// The configs by their key (the topic level before /config).
std::map<std::string, nlohmann::json> ConfigsByKey(const Discovery& discovery) {
  std::map<std::string, nlohmann::json> configs;
  for (const RetainedMessage& message : discovery.configs) {
    const std::string prefix = "homeassistant/sensor/kitchen/";
    EXPECT_TRUE(message.topic.starts_with(prefix) && message.topic.ends_with("/config")) << message.topic;
    const std::string key = message.topic.substr(prefix.size(), message.topic.size() - prefix.size() - 7);
    EXPECT_TRUE(configs.emplace(key, nlohmann::json::parse(message.payload)).second) << "twice: " << key;
  }
  return configs;
}

TEST(Discovery, OneConfigPerReadingAndAxis) {
  const std::map<std::string, nlohmann::json> configs = ConfigsByKey(BuildDiscovery(Kitchen()));
  std::set<std::string> keys;
  for (const auto& [key, config] : configs) keys.insert(key);
  const std::set<std::string> expected = {
      "pressure_hpa",     "temperature_c",    "humidity_pct",     "dew_point_c",    "illuminance_lx",
      "uv_count",         "uv_index",         "voc_raw",          "voc_index",      "roll_deg",
      "pitch_deg",        "yaw_deg",          "acceleration_g_x", "acceleration_g_y", "acceleration_g_z",
      "rotation_dps_x",   "rotation_dps_y",   "rotation_dps_z",   "magnetic_ut_x",  "magnetic_ut_y",
      "magnetic_ut_z"};
  EXPECT_EQ(keys, expected);
}

TEST(Discovery, EveryConfigNamesItsTopicsDeviceAndExpiry) {
  const std::map<std::string, nlohmann::json> configs = ConfigsByKey(BuildDiscovery(Kitchen()));
  std::set<std::string> unique_ids;
  for (const auto& [key, config] : configs) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(config["name"].is_string());
    unique_ids.insert(config["unique_id"].get<std::string>());
    EXPECT_EQ(config["state_topic"], "envmon/kitchen/state");
    EXPECT_EQ(config["availability_topic"], "envmon/kitchen/status");
    EXPECT_EQ(config["state_class"], "measurement");
    EXPECT_EQ(config["expire_after"], 30);
    EXPECT_EQ(config["device"], (nlohmann::json{{"identifiers", {"envmon_kitchen"}},
                                                 {"name", "envmon kitchen"},
                                                 {"model", "BME280, TSL2591, LTR390, SGP40 and ICM-20948 on I2C"},
                                                 {"sw_version", "0.1.0"}}));
  }
  EXPECT_EQ(unique_ids.size(), configs.size());
  EXPECT_EQ(configs.at("temperature_c")["unique_id"], "envmon_kitchen_temperature_c");
}

struct Expected {
  const char* key;
  const char* name;
  const char* unit;          // nullptr: none
  const char* device_class;  // nullptr: none
  const char* value_template;
};

class DiscoveryReading : public testing::TestWithParam<Expected> {};

TEST_P(DiscoveryReading, HasHomeAssistantsUnitAndClass) {
  const nlohmann::json config = ConfigsByKey(BuildDiscovery(Kitchen())).at(GetParam().key);
  EXPECT_EQ(config["name"], GetParam().name);
  if (GetParam().unit != nullptr) {
    EXPECT_EQ(config["unit_of_measurement"], GetParam().unit);
  } else {
    EXPECT_FALSE(config.contains("unit_of_measurement"));
  }
  if (GetParam().device_class != nullptr) {
    EXPECT_EQ(config["device_class"], GetParam().device_class);
  } else {
    EXPECT_FALSE(config.contains("device_class"));
  }
  EXPECT_EQ(config["value_template"], GetParam().value_template);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, DiscoveryReading,
    testing::Values(
        Expected{"pressure_hpa", "Pressure", "hPa", "atmospheric_pressure", "{{ value_json.pressure_hpa }}"},
        Expected{"temperature_c", "Temperature", "°C", "temperature", "{{ value_json.temperature_c }}"},
        Expected{"humidity_pct", "Humidity", "%", "humidity", "{{ value_json.humidity_pct }}"},
        Expected{"dew_point_c", "Dew point", "°C", "temperature", "{{ value_json.dew_point_c }}"},
        Expected{"illuminance_lx", "Illuminance", "lx", "illuminance", "{{ value_json.illuminance_lx }}"},
        Expected{"uv_count", "UV count", nullptr, nullptr, "{{ value_json.uv_count }}"},
        Expected{"uv_index", "UV index", "UV index", nullptr, "{{ value_json.uv_index }}"},
        Expected{"voc_raw", "VOC raw signal", nullptr, nullptr, "{{ value_json.voc_raw }}"},
        Expected{"voc_index", "VOC index", nullptr, nullptr, "{{ value_json.voc_index }}"},
        Expected{"yaw_deg", "Yaw", "°", nullptr, "{{ value_json.yaw_deg }}"},
        Expected{"acceleration_g_x", "Acceleration X", "g", nullptr,
                 "{{ (value_json.acceleration_g or [none, none, none])[0] }}"},
        Expected{"rotation_dps_y", "Rotation Y", "°/s", nullptr,
                 "{{ (value_json.rotation_dps or [none, none, none])[1] }}"},
        Expected{"magnetic_ut_z", "Magnetic field Z", "µT", nullptr,
                 "{{ (value_json.magnetic_ut or [none, none, none])[2] }}"}),
    [](const testing::TestParamInfo<Expected>& info) { return info.param.key; });

TEST(Discovery, ExpiryIsThreeIntervalsRoundedUpOrNoneForEveryCycle) {
  DiscoverySettings settings = Kitchen();
  settings.interval_seconds = 2.5;
  EXPECT_EQ(ConfigsByKey(BuildDiscovery(settings)).at("uv_index")["expire_after"], 8);
  settings.interval_seconds = 0;
  EXPECT_FALSE(ConfigsByKey(BuildDiscovery(settings)).at("uv_index").contains("expire_after"));
}

TEST(Discovery, HomeAssistantStatusTopicFollowsThePrefix) {
  DiscoverySettings settings = Kitchen();
  settings.discovery_prefix = "ha";
  const Discovery discovery = BuildDiscovery(settings);
  EXPECT_EQ(discovery.home_assistant_status_topic, "ha/status");
  EXPECT_EQ(discovery.configs.front().topic, "ha/sensor/kitchen/pressure_hpa/config");
}

}  // namespace
}  // namespace publisher
