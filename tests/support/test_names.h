// Names for the cases of parameterised suites: letters, digits and underscores only, the same in
// every build, so that `ctest -R` and `--rerun-failed` find a case again.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace test {

// `text` with every character that a test name cannot hold turned into an underscore.
inline std::string readable_name(std::string_view text) {
  std::string name;
  for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name.empty() ? "_" : name;
}

}  // namespace test
