// Record times: RFC 3339 in UTC with milliseconds, e.g. "2024-05-01T12:34:56.789Z".
#ifndef ENVMON_PUBLISHER_TIMESTAMP_H_
#define ENVMON_PUBLISHER_TIMESTAMP_H_

#include <cstdint>
#include <string>

namespace publisher {

// `unix_ns`: nanoseconds since 1970-01-01T00:00:00Z without leap seconds, as lguTimestamp gives
// them. Truncated to the millisecond, as a clock reads: the stamp never lies ahead of the moment.
// Independent of the platform's time_t, so a 32-bit Pi prints years past 2038 correctly.
std::string FormatRfc3339Millis(uint64_t unix_ns);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_TIMESTAMP_H_
