/*
 * Works out what text each template of a discovery config should give for a record, then checks
 * that against a real rendering. ExpectedRenderings pairs every template it picks with its
 * expected text, and RenderingMismatches renders such pairs in one batch and compares them by
 * index, so the rendered texts have to come back in the order of the cases.
 */
#include "discovery_expectations.h"

#include <sstream>

namespace test {
namespace {

using nlohmann::json;

std::string AsRendered(const json& value) { return value.is_null() ? "None" : value.dump(); }

// "<key>" or "<key>_<axis>" of the record.
json ValueFor(const std::string& key, const json& record) {
  if (key == "dropped") return record.value("dropped", 0);
  if (record.contains(key)) return record[key];
  // An axis key drops its last two characters to find the array: "accel_y" reads "accel", and 'y'
  // - 'x' = 1 picks the second element. A key with no such array throws here.
  const json& array = record.at(key.substr(0, key.size() - 2));
  // A null array makes each of its axes null, expected as "None".
  return array.is_null() ? json() : array[key.back() - 'x'];
}

// Python writes a double in its shortest form, the JSON library at times with more digits
// (-0.051090000000000003 for -0.05109): the same number either way.
bool SameNumber(const std::string& a, const std::string& b) {
  // With exceptions off, text that is no JSON, such as "None", parses to a discarded value, which
  // is not a number and so never equal.
  const json x = json::parse(a, nullptr, false), y = json::parse(b, nullptr, false);
  return x.is_number() && y.is_number() && x.get<double>() == y.get<double>();
}

}  // namespace

std::vector<ExpectedRendering> ExpectedRenderings(const std::string& topic, const json& config, const json& record) {
  std::vector<std::string> levels;
  std::stringstream split(topic);
  for (std::string level; std::getline(split, level, '/');) levels.push_back(level);
  const std::string& component = levels.at(1);
  const std::string& key = levels.at(3);
  const std::string payload = record.dump();
  const auto value_template = [&](const std::string& expected) {
    return ExpectedRendering{{config.at("value_template"), payload}, expected};
  };
  if (component == "sensor") return {value_template(AsRendered(ValueFor(key, record)))};
  if (key == "warming_up") return {value_template(record.at("warming_up").get<bool>() ? "ON" : "OFF")};
  // The chip's name is the key up to its first underscore: "chip_problem" looks up "chip".
  const std::string state = record.at("sensors").at(key.substr(0, key.find('_')));
  return {value_template(state == "ok" ? "OFF" : "ON"),
          {{config.at("json_attributes_template"), payload}, json{{"state", state}}.dump()}};
}

std::vector<std::string> RenderingMismatches(const std::vector<ExpectedRendering>& renderings) {
  std::vector<TemplateCase> cases;
  for (const ExpectedRendering& one : renderings) cases.push_back(one.rendered);
  const std::vector<std::string> rendered = RenderTemplates(cases);
  std::vector<std::string> mismatches;
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    std::string got = rendered[i];
    // Jinja2's tojson writes a space after each colon: compare the objects.
    if (got.starts_with("{")) got = json::parse(got).dump();
    if (got != renderings[i].expected && !SameNumber(got, renderings[i].expected)) {
      mismatches.push_back(renderings[i].rendered.jinja + " gave " + rendered[i] + ", not " + renderings[i].expected +
                           ", for " + renderings[i].rendered.payload);
    }
  }
  return mismatches;
}

}  // namespace test
