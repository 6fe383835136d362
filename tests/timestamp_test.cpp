// RFC 3339 UTC with milliseconds from a nanosecond count.
#include "timestamp.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace publisher {
namespace {

// One case: a count of nanoseconds since 1970 and the exact text expected for it.
struct Stamp {
  // Becomes part of the test's name, so it has to be unique and hold only characters GoogleTest
  // accepts there.
  std::string name;
  uint64_t unix_ns;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Stamp's namespace;
// failures then show the case's name.
void PrintTo(const Stamp& param, std::ostream* out) { *out << param.name; }

class Rfc3339 : public testing::TestWithParam<Stamp> {};

TEST_P(Rfc3339, Formats) { EXPECT_EQ(FormatRfc3339Millis(GetParam().unix_ns), GetParam().text); }

constexpr uint64_t kSecond = 1'000'000'000;

// The cases sit on edges where a formatter can slip. Rounding 59.999999999 s would carry into
// 00:01:00.000, where truncation keeps .999. A rule that made every fourth year a leap year would
// print 2100-02-29 instead of 2100-03-01. The largest value splits into 18446744073 s and
// 709551615 ns, hence .709, and does not fit a signed 64-bit count.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc3339,
    testing::Values(
        Stamp{"Epoch", 0, "1970-01-01T00:00:00.000Z"},
        Stamp{"OneMillisecond", 1'000'000, "1970-01-01T00:00:00.001Z"},
        Stamp{"BelowAMillisecondTruncates", 999'999, "1970-01-01T00:00:00.000Z"},
        Stamp{"NeverRoundsIntoTheNextSecond", 59 * kSecond + 999'999'999,
              "1970-01-01T00:00:59.999Z"},
        Stamp{"LastMillisecondOfADay", 86'400 * kSecond - 1, "1970-01-01T23:59:59.999Z"},
        Stamp{"Typical", 1'714'566'896'789'000'000, "2024-05-01T12:34:56.789Z"},
        Stamp{"LeapDay", 1'709'164'800 * kSecond, "2024-02-29T00:00:00.000Z"},
        Stamp{"Century2000IsALeapYear", 951'782'400 * kSecond, "2000-02-29T00:00:00.000Z"},
        // Leap seconds are not counted: the day after 2016-12-31 starts 86400 s after it.
        Stamp{"AfterTheLeapSecondOf2016", 1'483'228'800 * kSecond, "2017-01-01T00:00:00.000Z"},
        // One second past a 32-bit time_t.
        Stamp{"Past2038", 2'147'483'648 * kSecond, "2038-01-19T03:14:08.000Z"},
        Stamp{"Year2100IsNoLeapYear", 4'107'542'400 * kSecond, "2100-03-01T00:00:00.000Z"},
        Stamp{"Largest64BitValue", 18'446'744'073'709'551'615ull, "2554-07-21T23:34:33.709Z"}),
    [](const testing::TestParamInfo<Stamp>& info) { return info.param.name; });

}  // namespace
}  // namespace publisher
