/*
 * Formats a nanosecond count as UTC text by splitting it into whole days, which chrono turns into
 * a date, and the milliseconds left in the day, then overwriting the digits of a fixed template.
 */
#include "timestamp.h"

#include <chrono>

namespace publisher {
namespace {

// Fills from the right, so 7 in width 3 gives "007"; digits beyond the width are dropped.
void PutDigits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::string FormatRfc3339Millis(uint64_t unix_ns) {
  using std::chrono::days;
  constexpr uint64_t kNsPerMs = 1'000'000;
  constexpr uint64_t kMsPerDay = 86'400'000;
  const uint64_t unix_ms = unix_ns / kNsPerMs;
  const uint64_t ms_of_day = unix_ms % kMsPerDay;
  const std::chrono::year_month_day date{
      std::chrono::sys_days{days{static_cast<days::rep>(unix_ms / kMsPerDay)}}};

  // uint64_t nanoseconds end in 2554, so the year always has four digits.
  std::string text = "0000-00-00T00:00:00.000Z";
  PutDigits(&text[0], static_cast<unsigned>(static_cast<int>(date.year())), 4);
  PutDigits(&text[5], static_cast<unsigned>(date.month()), 2);
  PutDigits(&text[8], static_cast<unsigned>(date.day()), 2);
  // 45,296,789 ms into the day gives 12, 34, 56 and 789.
  PutDigits(&text[11], static_cast<unsigned>(ms_of_day / 3'600'000), 2);
  PutDigits(&text[14], static_cast<unsigned>(ms_of_day / 60'000 % 60), 2);
  PutDigits(&text[17], static_cast<unsigned>(ms_of_day / 1000 % 60), 2);
  PutDigits(&text[20], static_cast<unsigned>(ms_of_day % 1000), 3);
  return text;
}

}  // namespace publisher
