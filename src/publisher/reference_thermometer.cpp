#include "reference_thermometer.h"

#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

namespace publisher {
namespace {

// A room's air: anything else is no reading of it.
constexpr double kLowestC = -40.0;
constexpr double kHighestC = 85.0;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::vector<std::string>> TemplateFields(std::string_view text) {
  text = Trimmed(text);
  if (!text.starts_with("{{") || !text.ends_with("}}")) return std::nullopt;
  std::string_view inner = Trimmed(text.substr(2, text.size() - 4));
  constexpr std::string_view kPrefix = "value_json.";
  if (!inner.starts_with(kPrefix)) return std::nullopt;
  inner.remove_prefix(kPrefix.size());
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t dot = inner.find('.', start);
    const std::string_view field = inner.substr(start, dot - start);
    if (field.empty()) return std::nullopt;
    for (const char c : field)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
    fields.emplace_back(field);
    if (dot == std::string_view::npos) return fields;
    start = dot + 1;
  }
}

std::optional<double> ReferenceValue(std::string_view payload, const std::vector<std::string>& fields) {
  const nlohmann::json parsed = nlohmann::json::parse(payload, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  const nlohmann::json* value = &parsed;
  for (const std::string& field : fields) {
    if (!value->is_object() || !value->contains(field)) return std::nullopt;
    value = &(*value)[field];
  }
  if (!value->is_number()) return std::nullopt;
  const double celsius = value->get<double>();
  if (!std::isfinite(celsius) || celsius < kLowestC || celsius > kHighestC) return std::nullopt;
  return celsius;
}

void ReferenceThermometer::Offer(std::string_view payload) {
  const std::optional<double> value = ReferenceValue(payload, fields_);
  const std::lock_guard lock(mutex_);
  latest_c_ = value;
}

std::optional<double> ReferenceThermometer::Latest() const {
  const std::lock_guard lock(mutex_);
  return latest_c_;
}

}  // namespace publisher
