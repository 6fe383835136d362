// 'text' in single quotes, as the messages about a user's values show them.
#pragma once

#include <string>
#include <string_view>

namespace publisher {

inline std::string Quoted(std::string_view text) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "'" + std::string(text).
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('\'');
  quoted.append(text);
  quoted.push_back('\'');
  return quoted;
}

}  // namespace publisher
