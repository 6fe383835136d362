/*
 * Reads a reference temperature out of message payloads. TemplateFields turns a value template
 * into a path of JSON keys, ReadReference follows that path and yields degrees Celsius or the
 * words for what is wrong, and ReferenceThermometer keeps the latest result under mutex_. Each
 * Offer replaces that result, so an unusable message clears it.
 */
#include "reference_thermometer.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "mqtt_quoted.h"

namespace publisher {
namespace {

// A room's air, and the BME280's range: anything else is no reading of it.
constexpr double kLowestC = -40.0;
constexpr double kHighestC = 85.0;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

std::string Where(const std::vector<std::string>& fields) {
  std::string where = "value_json";
  for (const std::string& field : fields) where += "." + field;
  return where;
}

}  // namespace

// Takes only a plain path: "{{ value_json.room.temp }}" gives "room" and "temp", while a filter, a
// bracketed index or an empty part gives nullopt.
std::optional<std::vector<std::string>> TemplateFields(std::string_view text) {
  text = Trimmed(text);
  if (!text.starts_with("{{") || !text.ends_with("}}")) return std::nullopt;
  // Text that passes both tests has at least four characters, so size() - 4 cannot wrap.
  std::string_view inner = Trimmed(text.substr(2, text.size() - 4));
  constexpr std::string_view kPrefix = "value_json.";
  if (!inner.starts_with(kPrefix)) return std::nullopt;
  inner.remove_prefix(kPrefix.size());
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t dot = inner.find('.', start);
    // On the last field dot is npos, and substr cuts the huge length to what is left.
    const std::string_view field = inner.substr(start, dot - start);
    if (field.empty()) return std::nullopt;
    for (const char c : field)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
    fields.emplace_back(field);
    if (dot == std::string_view::npos) return fields;
    start = dot + 1;
  }
}

ReferenceRead ReadReference(std::string_view payload, const std::vector<std::string>& fields) {
  if (payload.size() > kLongestReferencePayload)
    return {std::nullopt, "is " + std::to_string(payload.size()) + " bytes long"};
  const nlohmann::json parsed = nlohmann::json::parse(payload, nullptr, false);
  const nlohmann::json* value = parsed.is_discarded() ? nullptr : &parsed;
  // With no fields the loop is skipped and the payload as a whole has to be the number, such as
  // 21.5.
  for (const std::string& field : fields) {
    if (!value || !value->is_object() || !value->contains(field)) {
      value = nullptr;
      break;
    }
    value = &(*value)[field];
  }
  if (!value || !value->is_number()) {
    const std::string what =
        fields.empty() ? "is not a number" : "has no number at " + Where(fields);
    return {std::nullopt, Quoted(payload) + " " + what};
  }
  const double celsius = value->get<double>();
  // Negated so that a NaN, which fails both comparisons, would be refused too.
  if (!(celsius >= kLowestC && celsius <= kHighestC)) {
    char text[96];
    std::snprintf(text, sizeof text, "gives %g °C, outside a room's %g to %g °C", celsius, kLowestC,
                  kHighestC);
    return {std::nullopt, text};
  }
  return {celsius, ""};
}

ReferenceThermometer::ReferenceThermometer(std::string topic, std::vector<std::string> fields,
                                           std::function<void(const std::string&)> log)
    : topic_(std::move(topic)), fields_(std::move(fields)), log_(std::move(log)) {}

void ReferenceThermometer::Offer(std::string_view payload) {
  const ReferenceRead read = ReadReference(payload, fields_);
  std::optional<std::string> line;
  {
    const std::lock_guard lock(mutex_);
    latest_c_ = read.celsius;
    if (read.celsius) ++given_;
    // When next_told_ is 10, the 10th ignored message is logged and the next line waits for the
    // 100th.
    if (!read.celsius && ++ignored_ == next_told_) {
      // A sensor that keeps sending what is no temperature is said ever more rarely.
      next_told_ *= 10;
      line = "the reference's message on " + Quoted(topic_) + " " + read.problem +
             "; no temperature from it (" + std::to_string(ignored_) + " such message" +
             (ignored_ == 1 ? "" : "s") + " so far)";
    }
  }
  // Logged after the lock is released, so a slow log does not hold up Latest.
  if (line) log_(*line);
}

// given_ grows with each usable message, so a caller can tell a new reading from an old one of
// equal temperature.
std::optional<ReferenceReading> ReferenceThermometer::Latest() const {
  const std::lock_guard lock(mutex_);
  if (!latest_c_) return std::nullopt;
  return ReferenceReading{*latest_c_, given_};
}

}  // namespace publisher
