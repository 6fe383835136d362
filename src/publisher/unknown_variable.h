// A typo in an environment file: an ENVMON_ variable that names no option.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace publisher {

// The message for the first of `names` that begins ENVMON_ in any letter case and is none of
// `known` ("ENVMON_INTERVALL: no such option; the options' variables are ENVMON_INTERVAL, ..."),
// or nullopt. The simulated board's ENVMON_SIM settings are left to it: it checks them itself.
std::optional<std::string> UnknownVariable(const std::vector<std::string>& names,
                                           const std::vector<std::string>& known);

// The names of the process's environment variables.
std::vector<std::string> EnvironmentNames();

}  // namespace publisher
