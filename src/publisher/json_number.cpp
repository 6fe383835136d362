#include "json_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace publisher {
namespace {

// A double's decimal digits: value = digits × 10^exponent, no leading or trailing zeros.
struct Decimal {
  bool negative = false;
  char digits[20];
  int count = 0;  // 0 for zero
  int exponent = 0;
};

// Digits a decimal may have and still name a double of its own: DBL_DIG.
constexpr int kDistinctDigits = 15;
// Where the layout turns to an exponent: below 1e-4 (0.0001 is written out) and from 1e15 on.
constexpr int kSmallestPointPosition = -3;
constexpr int kLargestPointPosition = 15;

// Takes the first `count` digits, less their trailing zeros, for digits × 10^exponent.
void SetDigits(int count, int exponent, Decimal* decimal) {
  while (count > 0 && decimal->digits[count - 1] == '0') {
    --count;
    ++exponent;
  }
  decimal->count = count;
  decimal->exponent = count == 0 ? 0 : exponent;
}

// Reads printf's "-123.4500" or "1.2345e+20" into digits and an exponent; false when it has more
// digits than a Decimal holds.
bool Parse(const char* text, const char* end, Decimal* decimal) {
  const char* p = text;
  decimal->negative = *p == '-';
  if (decimal->negative) ++p;
  int count = 0;
  int exponent = 0;
  bool after_point = false;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') {
      after_point = true;
      continue;
    }
    if (after_point) --exponent;
    if (count == 0 && *p == '0') continue;  // a leading zero
    if (count == static_cast<int>(sizeof decimal->digits)) return false;
    decimal->digits[count++] = *p;
  }
  if (p < end) {
    int written_exponent = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), end, written_exponent);
    exponent += written_exponent;
  }
  SetDigits(count, exponent, decimal);
  return true;
}

// The common case, without printing: |value| × 10^decimals in a double, rounded to a whole number
// (ties to even, as printf), is printf's rounding of the exact binary value unless the product lies
// so near a half that its own rounding error could have moved it across; below 1e15 the whole
// number has at most DBL_DIG digits. False when it cannot tell.
bool Scaled(double value, int decimals, Decimal* decimal) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                                            1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  const double scaled = std::abs(value) * kPowersOfTen[decimals];
  if (!(scaled < 1e15)) return false;
  const double whole = std::nearbyint(scaled);
  if (std::abs(std::abs(scaled - whole) - 0.5) <= scaled * 0x1p-50) return false;
  decimal->negative = std::signbit(value);
  const auto written = std::to_chars(decimal->digits, decimal->digits + sizeof decimal->digits,
                                     static_cast<uint64_t>(whole));
  SetDigits(static_cast<int>(written.ptr - decimal->digits), -decimals, decimal);
  return true;
}

// Any value: printf's text of it with its decimals, which names a double of its own when it has
// at most DBL_DIG digits; otherwise the shortest text of the double nearest to it. `scratch`
// holds the text.
void Printed(double value, int decimals, char (&scratch)[sizeof JsonNumberBuffer::text],
             Decimal* decimal) {
  const auto printed = std::to_chars(scratch, scratch + sizeof scratch, value,
                                     std::chars_format::fixed, decimals);
  if (printed.ec == std::errc() && Parse(scratch, printed.ptr, decimal) &&
      decimal->count <= kDistinctDigits)
    return;
  double nearest = value;
  std::from_chars(scratch, printed.ptr, nearest);
  const auto shortest =
      std::to_chars(scratch, scratch + sizeof scratch, nearest, std::chars_format::scientific);
  Parse(scratch, shortest.ptr, decimal);
}

char* Layout(const Decimal& decimal, char* out) {
  if (decimal.negative) *out++ = '-';
  if (decimal.count == 0) {
    *out++ = '0';
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  const int count = decimal.count;
  const int point = count + decimal.exponent;  // digits before the decimal point
  if (count <= point && point <= kLargestPointPosition) {
    out = std::copy(decimal.digits, decimal.digits + count, out);
    out = std::fill_n(out, point - count, '0');
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  if (0 < point && point <= kLargestPointPosition) {
    out = std::copy(decimal.digits, decimal.digits + point, out);
    *out++ = '.';
    return std::copy(decimal.digits + point, decimal.digits + count, out);
  }
  if (kSmallestPointPosition <= point && point <= 0) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -point, '0');
    return std::copy(decimal.digits, decimal.digits + count, out);
  }
  *out++ = decimal.digits[0];
  if (count > 1) {
    *out++ = '.';
    out = std::copy(decimal.digits + 1, decimal.digits + count, out);
  }
  int exponent = point - 1;
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  if (exponent < 0) exponent = -exponent;
  if (exponent < 10) *out++ = '0';
  return std::to_chars(out, out + 3, exponent).ptr;
}

}  // namespace

std::string_view JsonDecimal(double value, int decimals, JsonNumberBuffer& buffer) {
  if (!std::isfinite(value)) return "null";
  char* const out = buffer.text;
  Decimal decimal;
  if (!Scaled(value, decimals, &decimal)) Printed(value, decimals, buffer.text, &decimal);
  return {out, static_cast<std::size_t>(Layout(decimal, out) - out)};
}

}  // namespace publisher
