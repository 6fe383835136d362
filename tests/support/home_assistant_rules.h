// Home Assistant's documented rules for MQTT discovery of sensors and binary sensors, as a checker
// of the configs a publisher sends, and its templates rendered by Jinja2 as Home Assistant renders
// them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace test {

// What the config at `topic` (<prefix>/<component>/<node>/<key>/config) breaks, one line each:
// keys the component does not know, a device class with a unit it does not take, a state class the
// device class does not allow, an entity category or icon of the wrong form, a binary sensor with a
// unit, availability that does not speak `online`/`offline`, a device or origin block without what
// they need. Empty when it is a config Home Assistant takes.
std::vector<std::string> HomeAssistantRuleBreaks(const std::string& topic, const nlohmann::json& config);

struct TemplateCase {
  std::string jinja;    // a value_template or json_attributes_template
  std::string payload;  // the message it is rendered for: `value`, and `value_json` parsed
};

// Each case rendered with python3's Jinja2 in a sandbox, as Home Assistant does (a null renders
// as "None"); a template that does not render gives "error: <why>".
std::vector<std::string> RenderTemplates(const std::vector<TemplateCase>& cases);

}  // namespace test
