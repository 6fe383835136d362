/*
 * Checks one discovery config against fixed tables of keys, classes and units, and renders
 * templates in a python3 child process. HomeAssistantRuleBreaks splits the topic, picks the
 * component's key set and checker, then runs the checks both components share and those of the
 * device and origin blocks. They all append to one vector, so a config with several mistakes
 * reports them together; a malformed topic or another component returns at once with a single
 * message. RenderTemplates is independent of this and exchanges its cases and results with python
 * through JSON files in a temporary folder.
 */
#include "home_assistant_rules.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "mosquitto_broker.h"

namespace test {
namespace {

using nlohmann::json;

// Accepted for both components; the component's own set is added to it. So off_delay passes on a
// binary_sensor and is reported on a sensor.
const std::set<std::string> kCommonKeys = {
    "availability",     "availability_mode",     "availability_template", "availability_topic",
    "default_entity_id", "device",               "device_class",          "enabled_by_default",
    "encoding",         "entity_category",       "entity_picture",        "expire_after",
    "force_update",     "icon",                  "json_attributes_template", "json_attributes_topic",
    "name",             "object_id",             "origin",                "payload_available",
    "payload_not_available", "platform",         "qos",                   "state_topic",
    "unique_id",        "value_template"};
// A binary_sensor is checked without this set, which is how a unit_of_measurement on one gets
// reported: as an unknown key.
const std::set<std::string> kSensorKeys = {"last_reset_value_template", "options", "state_class",
                                           "suggested_display_precision", "unit_of_measurement"};
const std::set<std::string> kBinarySensorKeys = {"off_delay", "payload_off", "payload_on"};
const std::set<std::string> kDeviceKeys = {"configuration_url", "connections",   "hw_version", "identifiers",
                                           "manufacturer",      "model",         "model_id",   "name",
                                           "serial_number",     "suggested_area", "sw_version", "via_device"};
const std::set<std::string> kOriginKeys = {"name", "sw_version", "support_url"};

// The sensor device classes a board like this could claim, with the units Home Assistant takes for
// each and the state classes it allows.
struct SensorClass {
  // Compared byte for byte with unit_of_measurement: for pressure "hPa" passes and "hpa" does not.
  std::set<std::string> units;
  // Consulted only when the config has a state_class; leaving it out breaks nothing here.
  std::set<std::string> state_classes;
};
// A class missing from this map is reported whatever its unit, so a new kind of sensor needs its
// entry here before its config can pass.
const std::map<std::string, SensorClass> kSensorClasses = {
    {"atmospheric_pressure",
     {{"cbar", "bar", "hPa", "mmHg", "inHg", "kPa", "mbar", "Pa", "psi"}, {"measurement"}}},
    {"pressure", {{"cbar", "bar", "hPa", "mmHg", "inHg", "kPa", "mbar", "Pa", "psi"}, {"measurement"}}},
    {"temperature", {{"°C", "°F", "K"}, {"measurement"}}},
    {"humidity", {{"%"}, {"measurement"}}},
    {"moisture", {{"%"}, {"measurement"}}},
    {"illuminance", {{"lx"}, {"measurement"}}},
    {"irradiance", {{"W/m²", "BTU/(h⋅ft²)"}, {"measurement"}}},
    {"volatile_organic_compounds", {{"µg/m³", "mg/m³"}, {"measurement"}}},
    {"volatile_organic_compounds_parts", {{"ppm", "ppb"}, {"measurement"}}},
    {"aqi", {{""}, {"measurement"}}},
    {"wind_direction", {{"°"}, {"measurement_angle"}}},
    {"duration", {{"d", "h", "min", "s", "ms"}, {"measurement", "total", "total_increasing"}}},
};
// Checked apart from the device class, so that sensors without one are covered too. An unknown
// state class on a temperature sensor therefore gives two messages, one from this set and one from
// the class's own.
const std::set<std::string> kStateClasses = {"measurement", "measurement_angle", "total", "total_increasing"};
const std::set<std::string> kBinarySensorClasses = {
    "battery", "battery_charging", "carbon_monoxide", "cold",   "connectivity", "door",     "garage_door",
    "gas",     "heat",             "light",           "lock",   "moisture",     "motion",   "moving",
    "occupancy", "opening",        "plug",            "power",  "presence",     "problem",  "running",
    "safety",  "smoke",            "sound",           "tamper", "update",       "vibration", "window"};

// Gives empty text both for a missing key and for a value that is not a string, so callers that
// must tell "absent" from "wrong" also ask contains(). A state_class of 5 reads as empty and then
// fails the lookup. The contains() test comes first because operator[] on a const json must not be
// given a missing key.
std::string Text(const json& config, const char* key) {
  return config.contains(key) && config[key].is_string() ? config[key].get<std::string>() : std::string();
}

// Looks at the object's own keys only, not at nested ones; the device and origin blocks get calls
// of their own. `where` is either empty or ends in a space, as in "device has no key 'colour'".
void CheckUnknownKeys(const json& object, const std::set<std::string>& known, const std::set<std::string>& more,
                      const std::string& where, std::vector<std::string>* breaks) {
  for (const auto& [key, value] : object.items()) {
    if (!known.contains(key) && !more.contains(key)) breaks->push_back(where + "has no key '" + key + "'");
  }
}

// Each rule is tested on its own, so one sensor can break several: temperature with the unit hPa
// and the state class total gives two messages, one for the unit and one for the state class.
void CheckSensor(const json& config, std::vector<std::string>* breaks) {
  const std::string unit = Text(config, "unit_of_measurement");
  const std::string state_class = Text(config, "state_class");
  if (config.contains("state_class") && !kStateClasses.contains(state_class)) {
    breaks->push_back("state_class '" + state_class + "' is not one of Home Assistant's");
  }
  if (config.contains("device_class")) {
    const std::string device_class = Text(config, "device_class");
    const auto known = kSensorClasses.find(device_class);
    // Without an entry there are no units or state classes to compare with, so an unknown class
    // gives this message alone.
    if (known == kSensorClasses.end()) {
      breaks->push_back("device_class '" + device_class + "' is not a sensor class this board has");
    } else {
      // Tested even when the config has no unit: a temperature without one is reported, with
      // nothing between the quotes.
      if (!known->second.units.contains(unit)) {
        breaks->push_back("device_class '" + device_class + "' does not take the unit '" + unit + "'");
      }
      if (config.contains("state_class") && !known->second.state_classes.contains(state_class)) {
        breaks->push_back("device_class '" + device_class + "' does not allow state_class '" + state_class + "'");
      }
    }
  } else if (!config.contains("icon")) {
    // With a device_class Home Assistant can choose the icon itself; without one it has nothing to
    // go by.
    breaks->push_back("a sensor without a device_class needs an icon");
  }
  // Holds with or without a device class, so wind_direction in m/s is reported here as well as by
  // its unit set.
  if (state_class == "measurement_angle" && unit != "°") breaks->push_back("measurement_angle needs the unit '°'");
  // The type is tested before the value because nlohmann's json orders strings above numbers, so
  // the text "2" would pass the comparison alone. 0 and 2 pass, -1 and 1.5 do not.
  if (config.contains("suggested_display_precision") &&
      !(config["suggested_display_precision"].is_number_integer() && config["suggested_display_precision"] >= 0)) {
    breaks->push_back("suggested_display_precision must be a whole number from 0");
  }
  // A state class or a unit is enough to make a sensor count as numeric; a precision with neither
  // has no number to apply to.
  if (config.contains("suggested_display_precision") && !config.contains("state_class") && unit.empty()) {
    breaks->push_back("suggested_display_precision on a sensor that is not numeric");
  }
}

void CheckBinarySensor(const json& config, std::vector<std::string>* breaks) {
  if (config.contains("device_class") && !kBinarySensorClasses.contains(Text(config, "device_class"))) {
    breaks->push_back("device_class '" + Text(config, "device_class") + "' is not a binary_sensor class");
  }
}

// The two blocks are judged separately, so a config without either gets both messages. The
// device's inner rules run only once it is known to be an object.
void CheckDeviceAndOrigin(const json& config, std::vector<std::string>* breaks) {
  if (!config.contains("device") || !config["device"].is_object()) {
    breaks->push_back("no device block");
  } else {
    const json& device = config["device"];
    CheckUnknownKeys(device, kDeviceKeys, {}, "device ", breaks);
    // Either one is enough: Home Assistant recognises a device by them, and so groups its
    // entities.
    if (!device.contains("identifiers") && !device.contains("connections")) {
      breaks->push_back("the device needs identifiers or connections");
    }
    // Comes on top of the general check for unique_id, so a config with a device and no unique_id
    // gets two messages.
    if (!config.contains("unique_id")) breaks->push_back("an entity of a device needs a unique_id");
    const std::string url = Text(device, "configuration_url");
    // A missing URL passes; one that is not a string reads as empty and is reported.
    if (device.contains("configuration_url") && !url.starts_with("http://") && !url.starts_with("https://")) {
      breaks->push_back("the device's configuration_url is not an http(s) URL");
    }
  }
  if (!config.contains("origin") || !config["origin"].is_object() || !config["origin"].contains("name")) {
    breaks->push_back("no origin block with its name");
  } else {
    CheckUnknownKeys(config["origin"], kOriginKeys, {}, "origin ", breaks);
  }
}

}  // namespace

std::vector<std::string> HomeAssistantRuleBreaks(const std::string& topic, const json& config) {
  std::vector<std::string> breaks;
  std::vector<std::string> levels;
  std::stringstream split(topic);
  // "ha/sensor/board/temp/config" becomes five levels with the component at index 1; without the
  // node level there are four and the topic is refused.
  for (std::string level; std::getline(split, level, '/');) levels.push_back(level);
  if (levels.size() != 5 || levels[4] != "config") return {"topic is not <prefix>/<component>/<node>/<key>/config"};
  const std::string component = levels[1];
  if (component == "sensor") {
    CheckUnknownKeys(config, kCommonKeys, kSensorKeys, "", &breaks);
    CheckSensor(config, &breaks);
  } else if (component == "binary_sensor") {
    CheckUnknownKeys(config, kCommonKeys, kBinarySensorKeys, "", &breaks);
    CheckBinarySensor(config, &breaks);
  } else {
    return {"component '" + component + "' is neither sensor nor binary_sensor"};
  }
  // A key that is missing and one whose value is not a string get the same message.
  for (const char* key : {"name", "unique_id", "state_topic", "value_template"}) {
    if (!config.contains(key) || !config[key].is_string()) breaks.push_back(std::string("no ") + key);
  }
  if (config.contains("entity_category") && Text(config, "entity_category") != "diagnostic") {
    // "config" is for entities that change a setting; sensors only report.
    breaks.push_back("entity_category of a " + component + " can only be diagnostic");
  }
  if (config.contains("icon") && !Text(config, "icon").starts_with("mdi:")) breaks.push_back("icon is not mdi:<name>");
  if (config.contains("enabled_by_default") && !config["enabled_by_default"].is_boolean()) {
    breaks.push_back("enabled_by_default is not true or false");
  }
  // Required, unlike the optional keys above. 60 passes; 0, 60.5 and the text "60" do not.
  if (!config.contains("expire_after") || !config["expire_after"].is_number_integer() || config["expire_after"] <= 0) {
    breaks.push_back("expire_after is not a whole number of seconds from 1");
  }
  // A config that gives only an `availability` list is reported too, since just this key is looked
  // at.
  if (Text(config, "availability_topic").empty()) breaks.push_back("no availability_topic");
  // value() fills in Home Assistant's defaults, so leaving both payloads out passes and only a
  // different text is reported.
  if (config.value("payload_available", "online") != "online" ||
      config.value("payload_not_available", "offline") != "offline") {
    breaks.push_back("availability does not speak online/offline");
  }
  if (config.contains("json_attributes_template") && !config.contains("json_attributes_topic")) {
    breaks.push_back("json_attributes_template without json_attributes_topic");
  }
  CheckDeviceAndOrigin(config, &breaks);
  return breaks;
}

// Result i belongs to case i. A template that fails to render fills its own place with an error
// text, while a failure of the folder, of python or of the exchange throws.
std::vector<std::string> RenderTemplates(const std::vector<TemplateCase>& cases) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/envmon-jinja-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string directory = folder;
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before python starts. In the script, a payload that is not JSON leaves value_json as None, and
  // each render is caught separately so that one bad template does not lose the others.
  std::ofstream(directory + "/render.py") << R"(import json, sys
from jinja2.sandbox import ImmutableSandboxedEnvironment
environment = ImmutableSandboxedEnvironment()
rendered = []
for case in json.load(sys.stdin):
    try:
        value_json = json.loads(case["payload"])
    except ValueError:
        value_json = None
    try:
        rendered.append(environment.from_string(case["jinja"]).render(value=case["payload"], value_json=value_json))
    except Exception as error:
        rendered.append("error: " + str(error))
json.dump(rendered, sys.stdout)
)";
  json input = json::array();
  for (const TemplateCase& one : cases) input.push_back({{"jinja", one.jinja}, {"payload", one.payload}});
  std::ofstream(directory + "/in.json") << input.dump();
  // Templates and payloads travel in the file, not on the command line, so their quotes never meet
  // the shell.
  RunShell("python3 '" + directory + "/render.py' < '" + directory + "/in.json' > '" + directory + "/out.json'");
  std::ifstream output(directory + "/out.json");
  const std::vector<std::string> rendered = json::parse(output).get<std::vector<std::string>>();
  std::filesystem::remove_all(directory);
  // Callers pair results with cases by index, which a different count would shift.
  if (rendered.size() != cases.size()) throw std::runtime_error("jinja2 rendered a different number of templates");
  return rendered;
}

}  // namespace test
