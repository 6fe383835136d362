/*
 * Looks through variable names for the first that has the program's prefix but matches no known
 * option, and words a one-line message about it. EnvironmentNames supplies such names from the
 * running process.
 */
#include "unknown_variable.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "mqtt_quoted.h"

namespace publisher {
namespace {

// Only the letters of `text` are raised, so the prefix must be given in capitals.
bool StartsWithIgnoringCase(std::string_view text, std::string_view upper_prefix) {
  return text.size() >= upper_prefix.size() &&
         std::equal(upper_prefix.begin(), upper_prefix.end(), text.begin(), [](char prefix, char c) {
           return prefix == (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
         });
}

}  // namespace

std::optional<std::string> UnknownVariable(const std::vector<std::string>& names,
                                           const std::vector<std::string>& known) {
  for (const std::string& name : names) {
    if (!StartsWithIgnoringCase(name, "ENVMON_") || StartsWithIgnoringCase(name, "ENVMON_SIM")) {
      continue;
    }
    // The match is exact, unlike the prefix test: "envmon_interval" is reported even when
    // ENVMON_INTERVAL is known.
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    std::string listed;
    for (const std::string& variable : known) listed += (listed.empty() ? "" : ", ") + variable;
    // A name may hold anything but '=': one that is not plain is quoted, so the line stays one.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    return (plain ? name : Quoted(name)) + ": no such option; the options' variables are " + listed;
  }
  return std::nullopt;
}

std::vector<std::string> EnvironmentNames() {
  std::vector<std::string> names;
  // environ ends with a null pointer.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    // Without '=' find gives npos, and substr then takes the whole entry.
    names.emplace_back(text.substr(0, text.find('=')));
  }
  return names;
}

}  // namespace publisher
