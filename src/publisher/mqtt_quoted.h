// 'text' in single quotes, as the messages about a user's values show them.
#pragma once

#include <string>
#include <string_view>

namespace publisher {

// One readable line whatever the value holds: control characters and bytes that are no UTF-8
// become \xNN, and a value of more than 64 bytes is cut to its first 60, followed by "..." and
// its length ('aaaa...' (65530 bytes)).
std::string Quoted(std::string_view text);

}  // namespace publisher
