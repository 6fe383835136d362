// The board's wall-clock start, written as an RFC 3339 time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

// The earliest and latest years a start may name: the Unix epoch, and far enough before the end
// of 64-bit nanoseconds (2262) that a year-long run on the virtual clock still fits.
inline constexpr int kFirstStartYear = 1970;
inline constexpr int kLastStartYear = 2200;

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", upper-case T and Z, at most nine fraction
// digits, no leap second: nanoseconds since the Unix epoch, or nullopt for anything else (a date
// that does not exist, a year outside the range above, an instant before the epoch).
std::optional<int64_t> parse_rfc3339_ns(std::string_view text);

}  // namespace sim
