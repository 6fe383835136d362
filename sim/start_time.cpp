/*
 * Turns an RFC 3339 text into nanoseconds since the Unix epoch in one pass from left to right. The
 * reading helpers share the cursor `at`, which moves only past text that matched, so each step
 * starts where the last one ended. The first mismatch ends the parse with nullopt. The date and
 * time are range-checked before the calendar arithmetic, which relies on valid values.
 */
#include "start_time.h"

namespace sim {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), after H. Hinnant's
// days_from_civil.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last: 2000-02-29 becomes year 1999,
  // day_of_year 365, day_of_era 146096, and the result is day 11016.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(int year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `digits` decimal digits at `at`, moving past them.
std::optional<int> fixed_digits(std::string_view text, size_t& at, size_t digits) {
  if (text.size() < at + digits) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return value;
}

// A mismatch leaves `at` where it was, so the caller can probe for an optional '.' or 'Z' and go
// on from the same place.
bool literal(std::string_view text, size_t& at, char expected) {
  if (at >= text.size() || text[at] != expected) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<int64_t> parse_rfc3339_ns(std::string_view text) {
  size_t at = 0;
  const auto year = fixed_digits(text, at, 4);
  if (!year || !literal(text, at, '-')) return std::nullopt;
  const auto month = fixed_digits(text, at, 2);
  if (!month || !literal(text, at, '-')) return std::nullopt;
  const auto day = fixed_digits(text, at, 2);
  if (!day || !literal(text, at, 'T')) return std::nullopt;
  const auto hour = fixed_digits(text, at, 2);
  if (!hour || !literal(text, at, ':')) return std::nullopt;
  const auto minute = fixed_digits(text, at, 2);
  if (!minute || !literal(text, at, ':')) return std::nullopt;
  const auto second = fixed_digits(text, at, 2);
  if (!second) return std::nullopt;
  // The month must be tested before days_in_month, which uses month - 1 as an array index.
  if (*year < kFirstStartYear || *year > kLastStartYear || *month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month)) ||
      *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;

  int64_t fraction_ns = 0;
  if (literal(text, at, '.')) {
    size_t digits = 0;
    int64_t scale = kNsPerSecond;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // A tenth digit is refused before scale would drop to 0; ".25" adds 200,000,000 and
      // 50,000,000.
      if (++digits > 9) return std::nullopt;
      scale /= 10;
      fraction_ns += (text[at++] - '0') * scale;
    }
    if (digits == 0) return std::nullopt;
  }

  int64_t offset_s = 0;
  if (!literal(text, at, 'Z')) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '+' ? 1 : -1;
    const auto offset_hours = fixed_digits(text, at, 2);
    if (!offset_hours || !literal(text, at, ':')) return std::nullopt;
    const auto offset_minutes = fixed_digits(text, at, 2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    offset_s = sign * (*offset_hours * 3600 + *offset_minutes * 60);
  }
  if (at != text.size()) return std::nullopt;

  const int64_t days =
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00Z.
  const int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_s;
  // The year check alone can't ensure this: 1970-01-01T00:30:00+01:00 gives -1800.
  if (seconds < 0) return std::nullopt;
  return seconds * kNsPerSecond + fraction_ns;
}

}  // namespace sim
