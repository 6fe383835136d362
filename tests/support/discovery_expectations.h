// What each of the board's discovery configs must render for a record: the templates a config
// carries, each with the text Home Assistant has to get from it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "home_assistant_rules.h"

namespace test {

struct ExpectedRendering {
  TemplateCase rendered;
  std::string expected;
};

// For the config at `topic` and one record (a state): a sensor's value as the record has it
// ("None" for null, Home Assistant's unknown; "dropped" 0 when the record has none), a problem
// sensor's ON while its chip's state is not "ok" and the state word as its attribute, warming_up's
// ON while the record says so.
std::vector<ExpectedRendering> ExpectedRenderings(const std::string& topic, const nlohmann::json& config,
                                                  const nlohmann::json& record);

// Renders them all at once; one line per template whose text is not the expected one.
std::vector<std::string> RenderingMismatches(const std::vector<ExpectedRendering>& renderings);

}  // namespace test
