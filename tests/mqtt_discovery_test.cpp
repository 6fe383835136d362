// Home Assistant discovery configs, built without a broker: checked against Home Assistant's rules,
// their templates rendered by Jinja2 for real records.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "discovery_expectations.h"
#include "home_assistant_rules.h"
#include "mqtt_discovery.h"
#include "record.h"
#include "typical_reading.h"

namespace publisher {
namespace {

// Feeds publisher settings through BuildDiscovery and compares the resulting messages with literal
// tables, a rule checker and rendered templates. Kitchen() supplies the baseline; a test that
// needs another setting changes one or two fields of its own copy, so tests share no state and can
// run in any order. ConfigsByKey turns the message list into a map of parsed JSON, which most of
// the tests look configs up in, while the rule, rendering and prefix tests read the raw messages.
// The last two tests exercise the helpers that derive the page's address and the board's model
// from plain text.
constexpr const char* kPi4Model = "Raspberry Pi 4 Model B Rev 1.4";

// The sea-level pressure and calibration error settings are not named here, so they keep their
// defaults; the sensor count below relies on both being off. Several expectations repeat these
// literals, such as an expiry of 30 s for the interval of 10 s, so changing a value here means
// changing them too.
DiscoverySettings Kitchen() {
  return {.discovery_prefix = "homeassistant",
          .node = "kitchen",
          .state_topic = "envmon/kitchen/state",
          .status_topic = "envmon/kitchen/status",
          .interval_seconds = 10,
          .sw_version = "0.1.0",
          .hw_version = kPi4Model,
          .configuration_url = "http://kitchen:8080/"};
}

// The configs by "<component>/<key>" (the topic levels around the node).
std::map<std::string, nlohmann::json> ConfigsByKey(const Discovery& discovery) {
  std::map<std::string, nlohmann::json> configs;
  for (const RetainedMessage& message : discovery.configs) {
    // For example "homeassistant/sensor/kitchen/uv_index/config" splits into five levels, and
    // levels 1 and 3 give the key "sensor/uv_index".
    std::vector<std::string> levels;
    std::stringstream split(message.topic);
    for (std::string level; std::getline(split, level, '/');) levels.push_back(level);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a map. The prefix and node are fixed here, so settings with another prefix
    // or node cannot go through this helper.
    EXPECT_TRUE(levels.size() == 5 && levels[0] == "homeassistant" && levels[2] == "kitchen" && levels[4] == "config")
        << message.topic;
    // The expectation above only records a failure and carries on; without this check a short
    // topic would be indexed past its end.
    if (levels.size() != 5) continue;
    const std::string key = levels[1] + "/" + levels[3];
    // emplace leaves an existing entry alone and returns false in second, so two configs under one
    // key fail here instead of one silently replacing the other. A payload that is not JSON makes
    // parse throw, which fails the calling test.
    EXPECT_TRUE(configs.emplace(key, nlohmann::json::parse(message.payload)).second) << "twice: " << key;
  }
  return configs;
}

TEST(Discovery, OneSensorPerReadingAndAxisOneProblemSensorPerChip) {
  std::set<std::string> keys;
  for (const auto& [key, config] : ConfigsByKey(BuildDiscovery(Kitchen()))) keys.insert(key);
  // 33 keys: 26 sensors and 7 binary sensors. The three vector fields give one sensor per axis,
  // nine in all. Comparing whole sets catches an entity too many as well as one missing, so a new
  // reading has to be added here.
  const std::set<std::string> expected = {
      "sensor/pressure_hpa",          "sensor/temperature_c",        "sensor/humidity_pct",
      "sensor/dew_point_c",           "sensor/illuminance_lx",       "sensor/uv_count",
      "sensor/uv_index",              "sensor/voc_raw",              "sensor/voc_index",
      "sensor/roll_deg",              "sensor/pitch_deg",            "sensor/yaw_deg",
      "sensor/heading_deg",
      "sensor/acceleration_g_x",      "sensor/acceleration_g_y",     "sensor/acceleration_g_z",
      "sensor/rotation_dps_x",        "sensor/rotation_dps_y",       "sensor/rotation_dps_z",
      "sensor/magnetic_ut_x",         "sensor/magnetic_ut_y",        "sensor/magnetic_ut_z",
      "sensor/dropped",               "binary_sensor/bme280_problem", "binary_sensor/tsl2591_problem",
      "binary_sensor/ltr390_problem", "binary_sensor/sgp40_problem", "binary_sensor/icm20948_problem",
      "binary_sensor/ak09916_problem", "binary_sensor/warming_up",
      "sensor/board_temperature_c",   "sensor/board_humidity_pct",   "sensor/cpu_temperature_c"};
  EXPECT_EQ(keys, expected);
  // The sea-level pressure once the board's altitude is known.
  DiscoverySettings with_altitude = Kitchen();
  with_altitude.sea_level_pressure = true;
  // One more than the baseline, so 34. The count alone would not say which config was added; the
  // at() below throws if it is not the sea-level pressure.
  EXPECT_EQ(ConfigsByKey(BuildDiscovery(with_altitude)).size(), expected.size() + 1);
  EXPECT_EQ(ConfigsByKey(BuildDiscovery(with_altitude)).at("sensor/sea_level_pressure_hpa")["device_class"],
            "atmospheric_pressure");
  // The calibration's error once a reference thermometer calibrates the board: a difference of
  // temperatures, which Home Assistant must not convert as a temperature.
  DiscoverySettings with_reference = Kitchen();
  with_reference.calibration_error = true;
  const Discovery discovery = BuildDiscovery(with_reference);
  const auto configs = ConfigsByKey(discovery);
  EXPECT_EQ(configs.size(), expected.size() + 1);
  const nlohmann::json& error = configs.at("sensor/calibration_error_c");
  EXPECT_EQ(error["unit_of_measurement"], "°C");
  EXPECT_FALSE(error.contains("device_class")) << error.dump();
  EXPECT_EQ(error["entity_category"], "diagnostic");
  EXPECT_EQ(error["value_template"], "{{ value_json.calibration_error_c }}");
  // The rule test below builds its configs from Kitchen() unchanged and so never sees the
  // calibration error; its rules have to be checked here.
  for (const RetainedMessage& message : discovery.configs)
    EXPECT_EQ(test::HomeAssistantRuleBreaks(message.topic, nlohmann::json::parse(message.payload)),
              std::vector<std::string>{})
        << message.topic;
}

TEST(Discovery, EveryConfigKeepsHomeAssistantsRules) {
  // The rule checker sees one config at a time and cannot notice an id used twice. Home Assistant
  // refuses a second entity with the same unique_id, so the set of ids must be as large as the
  // list of configs.
  std::set<std::string> unique_ids;
  const Discovery discovery = BuildDiscovery(Kitchen());
  for (const RetainedMessage& message : discovery.configs) {
    const nlohmann::json config = nlohmann::json::parse(message.payload);
    EXPECT_EQ(test::HomeAssistantRuleBreaks(message.topic, config), std::vector<std::string>{}) << message.topic;
    unique_ids.insert(config["unique_id"].get<std::string>());
  }
  EXPECT_EQ(unique_ids.size(), discovery.configs.size());
}

// The checker itself: each config here breaks one rule, and is told.
TEST(Discovery, TheRuleCheckerTellsEachBrokenRule) {
  // The bases are configs as really built, one per component. The preceding test shows that such
  // configs break no rule under their own topics, which is what lets a complaint below be put down
  // to the patch.
  const nlohmann::json good = ConfigsByKey(BuildDiscovery(Kitchen())).at("sensor/temperature_c");
  const nlohmann::json problem = ConfigsByKey(BuildDiscovery(Kitchen())).at("binary_sensor/bme280_problem");
  struct Broken {
    std::string topic;
    nlohmann::json patch;
    nlohmann::json base;
  };
  // Patches follow JSON merge patch: a null removes the key, another value replaces or adds it,
  // and a nested object is merged. So {"device": {"identifiers": null}} takes away the identifiers
  // alone and leaves the device's other fields in place.
  const std::vector<Broken> cases = {
      {"homeassistant/sensor/kitchen/t/config", {{"unit_of_measurement", "C"}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"state_class", "total_increasing"}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"state_class", "measurement_angle"}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"entity_category", "config"}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"suggested_precision", 1}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"suggested_display_precision", -1}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"device_class", nullptr}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"icon", "thermometer"}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"payload_available", "up"}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"expire_after", nullptr}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"origin", nullptr}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"device", {{"identifiers", nullptr}}}}, good},
      {"homeassistant/sensor/kitchen/t/config", {{"device", {{"configuration_url", "kitchen:8080"}}}}, good},
      {"homeassistant/binary_sensor/kitchen/p/config", {{"unit_of_measurement", "%"}}, problem},
      {"homeassistant/binary_sensor/kitchen/p/config", {{"device_class", "failure"}}, problem},
      {"homeassistant/binary_sensor/kitchen/p/config", {{"json_attributes_topic", nullptr}}, problem},
  };
  for (const Broken& broken : cases) {
    // merge_patch changes its object in place, hence a copy for each case.
    nlohmann::json config = broken.base;
    config.merge_patch(broken.patch);
    // Only asks that something is reported, not which rule; the message prints the patch that went
    // unnoticed.
    EXPECT_FALSE(test::HomeAssistantRuleBreaks(broken.topic, config).empty()) << broken.patch;
  }
}

// One row of the sensor table. The key finds the config under "sensor/" and is also the name of
// the test case, so it must be unique and hold only letters, digits and underscores.
struct Expected {
  const char* key;
  const char* name;
  const char* unit;          // nullptr: none
  const char* device_class;  // nullptr: none (an icon instead)
  int precision;
  // false means that the config has no entity_category at all.
  bool diagnostic;
  // false demands an explicit enabled_by_default of false; true also accepts a config without the
  // key, since Home Assistant enables entities by default.
  bool enabled;
  const char* state_class;
  const char* value_template;
};

class DiscoverySensor : public testing::TestWithParam<Expected> {};

TEST_P(DiscoverySensor, HasHomeAssistantsUnitClassPrecisionAndPlace) {
  const Expected& expected = GetParam();
  const nlohmann::json config = ConfigsByKey(BuildDiscovery(Kitchen())).at(std::string("sensor/") + expected.key);
  EXPECT_EQ(config["name"], expected.name);
  if (expected.unit != nullptr) {
    EXPECT_EQ(config["unit_of_measurement"], expected.unit);
  } else {
    EXPECT_FALSE(config.contains("unit_of_measurement"));
  }
  if (expected.device_class != nullptr) {
    EXPECT_EQ(config["device_class"], expected.device_class);
    EXPECT_FALSE(config.contains("icon"));
  } else {
    EXPECT_FALSE(config.contains("device_class"));
    // Home Assistant picks an icon from the device class; a sensor without a class must bring its
    // own.
    EXPECT_TRUE(config["icon"].get<std::string>().starts_with("mdi:"));
  }
  EXPECT_EQ(config["suggested_display_precision"], expected.precision);
  // value() returns the given default for an absent key. Indexing a const JSON object with a
  // missing key is undefined in this library, so optional keys are read this way or tested with
  // contains() first.
  EXPECT_EQ(config.value("entity_category", ""), expected.diagnostic ? "diagnostic" : "");
  EXPECT_EQ(config.value("enabled_by_default", true), expected.enabled);
  EXPECT_EQ(config["state_class"], expected.state_class);
  EXPECT_EQ(config["value_template"], expected.value_template);
}

// Each vector field is represented by one axis: X, Y and Z with the indexes 0, 1 and 2. If
// acceleration_g is null or absent, "or" falls through to the list of nones and [0] gives none,
// where indexing the bare field would fail. Yaw and heading are measurement_angle because they
// wrap: the mean of 359° and 1° is 0°, not 180°.
INSTANTIATE_TEST_SUITE_P(
    Readings, DiscoverySensor,
    testing::Values(
        Expected{"pressure_hpa", "Pressure", "hPa", "atmospheric_pressure", 1, false, true, "measurement",
                 "{{ value_json.pressure_hpa }}"},
        Expected{"temperature_c", "Temperature", "°C", "temperature", 1, false, true, "measurement",
                 "{{ value_json.temperature_c }}"},
        Expected{"humidity_pct", "Humidity", "%", "humidity", 0, false, true, "measurement",
                 "{{ value_json.humidity_pct }}"},
        Expected{"dew_point_c", "Dew point", "°C", "temperature", 1, false, true, "measurement",
                 "{{ value_json.dew_point_c }}"},
        Expected{"illuminance_lx", "Illuminance", "lx", "illuminance", 0, false, true, "measurement",
                 "{{ value_json.illuminance_lx }}"},
        Expected{"uv_count", "UV count", nullptr, nullptr, 0, true, true, "measurement", "{{ value_json.uv_count }}"},
        Expected{"uv_index", "UV index", "UV index", nullptr, 1, false, true, "measurement",
                 "{{ value_json.uv_index }}"},
        Expected{"voc_raw", "VOC raw signal", nullptr, nullptr, 0, true, true, "measurement",
                 "{{ value_json.voc_raw }}"},
        Expected{"voc_index", "VOC index", nullptr, nullptr, 0, false, true, "measurement",
                 "{{ value_json.voc_index }}"},
        Expected{"roll_deg", "Roll", "°", nullptr, 0, true, true, "measurement", "{{ value_json.roll_deg }}"},
        Expected{"pitch_deg", "Pitch", "°", nullptr, 0, true, true, "measurement", "{{ value_json.pitch_deg }}"},
        Expected{"yaw_deg", "Yaw", "°", nullptr, 0, true, true, "measurement_angle", "{{ value_json.yaw_deg }}"},
        Expected{"heading_deg", "Heading", "°", nullptr, 0, false, true, "measurement_angle",
                 "{{ value_json.heading_deg }}"},
        Expected{"acceleration_g_x", "Acceleration X", "g", nullptr, 3, true, false, "measurement",
                 "{{ (value_json.acceleration_g or [none, none, none])[0] }}"},
        Expected{"rotation_dps_y", "Rotation Y", "°/s", nullptr, 1, true, false, "measurement",
                 "{{ (value_json.rotation_dps or [none, none, none])[1] }}"},
        Expected{"magnetic_ut_z", "Magnetic field Z", "µT", nullptr, 1, true, false, "measurement",
                 "{{ (value_json.magnetic_ut or [none, none, none])[2] }}"},
        Expected{"board_temperature_c", "Board temperature", "°C", "temperature", 1, true, true,
                 "measurement", "{{ value_json.board_temperature_c }}"},
        Expected{"board_humidity_pct", "Board humidity", "%", "humidity", 0, true, true,
                 "measurement", "{{ value_json.board_humidity_pct }}"},
        Expected{"cpu_temperature_c", "Processor temperature", "°C", "temperature", 1, true, true,
                 "measurement", "{{ value_json.cpu_temperature_c }}"},
        Expected{"dropped", "States dropped", nullptr, nullptr, 0, true, true, "total_increasing",
                 "{{ value_json.dropped | default(0) }}"}),
    [](const testing::TestParamInfo<Expected>& info) { return info.param.key; });

TEST(Discovery, EightPrimarySensorsTheRestDiagnostic) {
  std::set<std::string> primary;
  // Binary sensors go through the same filter, so a problem sensor or warming_up without a
  // category would show up here as a ninth primary entity.
  for (const auto& [key, config] : ConfigsByKey(BuildDiscovery(Kitchen()))) {
    if (!config.contains("entity_category")) primary.insert(key);
  }
  EXPECT_EQ(primary, (std::set<std::string>{"sensor/pressure_hpa", "sensor/temperature_c", "sensor/humidity_pct",
                                            "sensor/dew_point_c", "sensor/illuminance_lx", "sensor/uv_index",
                                            "sensor/voc_index", "sensor/heading_deg"}));
}

// Every template rendered for a whole record and for one whose chips all failed, with states
// dropped: the sensors give their record's values, the problem sensors the chip's state.
TEST(Discovery, TemplatesRenderTheRecordsFields) {
  Reading failing = test::typical_reading();
  failing.chips = {ChipState::kFailing, ChipState::kFailing, ChipState::kFailing,
                   ChipState::kFailing, ChipState::kFailing, ChipState::kFailing};
  // With this set, the warming-up sensor is rendered for a reading that has the flag on.
  failing.voc_warming_up = true;
  nlohmann::json failing_record = MakeRecord(failing);
  failing_record["dropped"] = 4;
  std::vector<test::ExpectedRendering> renderings;
  // A braced list in a range-for needs a single element type, hence the explicit conversion of the
  // first record.
  for (const nlohmann::json& record : {nlohmann::json(MakeRecord(test::typical_reading())), failing_record}) {
    for (const RetainedMessage& message : BuildDiscovery(Kitchen()).configs) {
      for (const test::ExpectedRendering& one :
           test::ExpectedRenderings(message.topic, nlohmann::json::parse(message.payload), record))
        renderings.push_back(one);
    }
  }
  // Renderings of both records are gathered first and handed over in one call; what comes back are
  // the mismatches, so an empty list means that all agree.
  EXPECT_EQ(test::RenderingMismatches(renderings), std::vector<std::string>{});
}

TEST(Discovery, DeviceAndOriginNameTheBoardAndTheProgram) {
  for (const auto& [key, config] : ConfigsByKey(BuildDiscovery(Kitchen()))) {
    SCOPED_TRACE(key);
    EXPECT_EQ(config["state_topic"], "envmon/kitchen/state");
    EXPECT_EQ(config["availability_topic"], "envmon/kitchen/status");
    // "sensor/uv_index" becomes "envmon_kitchen_uv_index". The component is not part of the id, so
    // a sensor and a binary sensor with the same key would collide.
    EXPECT_EQ(config["unique_id"], "envmon_kitchen_" + key.substr(key.find('/') + 1));
    // Compares the whole object, so an additional device field fails as well as a wrong one.
    EXPECT_EQ(config["device"], (nlohmann::json{{"identifiers", {"envmon_kitchen"}},
                                                 {"name", "envmon kitchen"},
                                                 {"model", "BME280, TSL2591, LTR390, SGP40 and ICM-20948 on I2C"},
                                                 {"sw_version", "0.1.0"},
                                                 {"hw_version", kPi4Model},
                                                 {"configuration_url", "http://kitchen:8080/"}}));
    EXPECT_EQ(config["origin"], (nlohmann::json{{"name", "envmon"}, {"sw_version", "0.1.0"}}));
  }
  DiscoverySettings elsewhere = Kitchen();
  // Unset optionals must leave their keys out altogether; a null would still satisfy contains().
  elsewhere.hw_version.reset();
  elsewhere.configuration_url.reset();
  const nlohmann::json device = ConfigsByKey(BuildDiscovery(elsewhere)).at("sensor/uv_index")["device"];
  EXPECT_FALSE(device.contains("hw_version"));
  EXPECT_FALSE(device.contains("configuration_url"));
}

TEST(Discovery, ExpiryIsThreeIntervalsOrThreeCyclesRoundedUp) {
  DiscoverySettings settings = Kitchen();
  // 3 × 2.5 = 7.5 rounds up to 8, as expire_after takes whole seconds, and 3 × 10 is 30 exactly.
  // At an interval of 0 the length of a measuring cycle counts instead, and three of them round up
  // to 2.
  for (const auto& [interval, expiry] : {std::pair{2.5, 8}, std::pair{10.0, 30}, std::pair{0.0, 2}}) {
    settings.interval_seconds = interval;
    for (const auto& [key, config] : ConfigsByKey(BuildDiscovery(settings))) {
      EXPECT_EQ(config["expire_after"], expiry) << key << " at an interval of " << interval;
    }
  }
}

TEST(Discovery, ConfigsOfTheNodeThatItDoesNotSendAreStale) {
  const Discovery discovery = BuildDiscovery(Kitchen());
  // "+" matches exactly one topic level, so the filter covers both components and any key of this
  // node, but no other node's configs.
  EXPECT_EQ(discovery.node_config_filter, "homeassistant/+/kitchen/+/config");
  EXPECT_FALSE(IsStaleConfig(discovery, "homeassistant/sensor/kitchen/temperature_c/config"));
  EXPECT_FALSE(IsStaleConfig(discovery, "homeassistant/binary_sensor/kitchen/sgp40_problem/config"));
  EXPECT_TRUE(IsStaleConfig(discovery, "homeassistant/sensor/kitchen/lux/config"));
  // The key exists, but as a sensor: staleness goes by the whole topic, so an entity that changed
  // its component leaves a stale config behind.
  EXPECT_TRUE(IsStaleConfig(discovery, "homeassistant/binary_sensor/kitchen/temperature_c/config"));
}

TEST(Discovery, HomeAssistantStatusTopicFollowsThePrefix) {
  DiscoverySettings settings = Kitchen();
  settings.discovery_prefix = "ha";
  const Discovery discovery = BuildDiscovery(settings);
  EXPECT_EQ(discovery.home_assistant_status_topic, "ha/status");
  EXPECT_EQ(discovery.node_config_filter, "ha/+/kitchen/+/config");
  // Read from the message itself, since ConfigsByKey insists on the prefix "homeassistant".
  // front() also ties the test to pressure being built first.
  EXPECT_EQ(discovery.configs.front().topic, "ha/sensor/kitchen/pressure_hpa/config");
}

TEST(ConfigurationUrl, IsThePageAsAnotherMachineReachesIt) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://0.0.0.0:8080/", "http://kitchen:8080/"},
      {"http://[::]:8080/", "http://kitchen:8080/"},
      {"http://192.168.1.20:8080/", "http://192.168.1.20:8080/"},
      {"http://[fd00::20]:8080/", "http://[fd00::20]:8080/"},
      {"http://pi.lan:80/", "http://pi.lan:80/"},
      {"http://127.0.0.1:8080/", std::nullopt},
      {"http://[::1]:8080/", std::nullopt},
      {"http://localhost:8080/", std::nullopt},
      {"kitchen:8080", std::nullopt},
  };
  for (const auto& [page, url] : cases) EXPECT_EQ(ConfigurationUrl(page, "kitchen"), url) << page;
}

TEST(CpuinfoModel, IsTheModelLineOnly) {
  // The field name must be exactly "Model", capital included. Blanks around the value and a
  // carriage return before the line end are dropped, and a value that is then empty counts as no
  // model.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"processor\t: 0\nRevision\t: c03114\nModel\t\t: Raspberry Pi 4 Model B Rev 1.4\n", kPi4Model},
      {"Model\t\t: Raspberry Pi Zero W Rev 1.1", "Raspberry Pi Zero W Rev 1.1"},  // no line end
      {"Model : Raspberry Pi 5 Model B Rev 1.0  \r\n", "Raspberry Pi 5 Model B Rev 1.0"},
      // A PC's processor information: "model" and "model name" are the processor's.
      {"processor\t: 0\nmodel\t\t: 158\nmodel name\t: Intel(R) Core(TM) i7\n", std::nullopt},
      {"Model\t\t:\n", std::nullopt},
      // JSON holds UTF-8 alone: such a line would have ended the publisher with an exception.
      {"Model\t\t: Raspberry Pi 4 Model B \xff\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, model] : cases) EXPECT_EQ(CpuinfoModel(text), model) << text;
}

}  // namespace
}  // namespace publisher
