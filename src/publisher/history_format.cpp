#include "history_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "timestamp.h"

namespace publisher {
namespace {

constexpr uint64_t kPowersOfTen[] = {1,
                                     10,
                                     100,
                                     1'000,
                                     10'000,
                                     100'000,
                                     1'000'000,
                                     10'000'000,
                                     100'000'000,
                                     1'000'000'000,
                                     10'000'000'000,
                                     100'000'000'000,
                                     1'000'000'000'000,
                                     10'000'000'000'000,
                                     100'000'000'000'000,
                                     1'000'000'000'000'000,
                                     10'000'000'000'000'000,
                                     100'000'000'000'000'000,
                                     1'000'000'000'000'000'000,
                                     10'000'000'000'000'000'000u};
// Whole numbers are written from here: below 10^15 a double holds every one of them exactly.
constexpr double kLargestScaled = 1e15;

// Text gathered a few kilobytes at a time in a buffer of its own before it goes into the string:
// a day's graph has a quarter of a million numbers, each otherwise an append with its checks.
class BufferedText {
 public:
  explicit BufferedText(size_t expected = 0) { out_.reserve(expected); }
  BufferedText(const BufferedText&) = delete;
  BufferedText& operator=(const BufferedText&) = delete;

  std::string Finish() {
    Flush();
    return std::move(out_);
  }

  void Char(char c) {
    MakeRoom(1);
    *next_++ = c;
  }
  void Text(std::string_view text) {
    if (text.size() > sizeof buffer_) {
      Flush();
      out_.append(text);
      return;
    }
    MakeRoom(text.size());
    next_ = std::copy(text.begin(), text.end(), next_);
  }
  void Integer(int64_t value) {
    MakeRoom(kLongestInteger);
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
    if (value < 0) *next_++ = '-';
    next_ = Digits(next_, magnitude);
  }
  // `value` rounded to `decimals`, as a whole number of hundredths (or whatever the decimals make
  // it) with the point put in: several times faster than formatting the double.
  void Fixed(double value, int decimals) {
    const double scaled =
        decimals <= kMostDecimals
            ? std::round(value * static_cast<double>(kPowersOfTen[decimals]))
            : std::numeric_limits<double>::infinity();
    if (!(std::fabs(scaled) < kLargestScaled)) {
      // Beyond any reading's range, or not a number at all: printed as it is.
      char text[400];
      const auto printed =
          std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
      Text(std::string_view(text, static_cast<size_t>(printed.ptr - text)));
      return;
    }
    MakeRoom(kLongestInteger);
    if (scaled < 0) *next_++ = '-';
    const auto units = static_cast<uint64_t>(std::fabs(scaled));
    next_ = Digits(next_, units / kPowersOfTen[decimals]);
    if (decimals == 0) return;
    *next_++ = '.';
    next_ += decimals;
    LastDigits(next_, units % kPowersOfTen[decimals], decimals);
  }

 private:
  // A sign, 20 digits, a point and a zero before it.
  static constexpr size_t kLongestInteger = 24;
  static constexpr int kMostDecimals = 15;

  // Writes the last `count` decimal digits of `value` up to `end`, two at a time.
  static void LastDigits(char* end, uint64_t value, int count) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    for (; count >= 2; count -= 2) {
      const auto pair = static_cast<size_t>(value % 100) * 2;
      value /= 100;
      *--end = kPairs[pair + 1];
      *--end = kPairs[pair];
    }
    if (count > 0) *--end = static_cast<char>('0' + value % 10);
  }
  // Writes `value`'s digits at `at`; returns their end.
  static char* Digits(char* at, uint64_t value) {
    int count = 1;
    while (count < 20 && value >= kPowersOfTen[count]) ++count;
    LastDigits(at + count, value, count);
    return at + count;
  }

  void MakeRoom(size_t count) {
    if (static_cast<size_t>(buffer_ + sizeof buffer_ - next_) < count) Flush();
  }
  void Flush() {
    out_.append(buffer_, static_cast<size_t>(next_ - buffer_));
    next_ = buffer_;
  }

  std::string out_;
  char buffer_[4096];
  char* next_ = buffer_;
};

// A column of `rows` as a JSON array, `value` giving each row's number or null.
template <typename Value>
void AppendArray(BufferedText& text, const std::vector<HistoryRow>& rows, Value value) {
  text.Char('[');
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text.Char(',');
    value(rows[i]);
  }
  text.Char(']');
}

}  // namespace

void AppendFixed(std::string* out, double value, int decimals) {
  BufferedText text;
  text.Fixed(value, decimals);
  *out += text.Finish();
}

std::string HistoryJson(const HistoryReader::Result& result) {
  BufferedText text(64 + result.rows.size() * (16 + kColumnCount * 8 + kChipCount * 2));
  text.Text("{\"step\":");
  text.Integer(result.step_ms / 1000);
  text.Text(result.minutes ? ",\"minutes\":true" : ",\"minutes\":false");
  text.Text(",\"time\":");
  AppendArray(text, result.rows, [&](const HistoryRow& row) { text.Integer(row.time_ms); });
  text.Text(",\"cycles\":");
  AppendArray(text, result.rows, [&](const HistoryRow& row) { text.Integer(row.cycles); });
  text.Text(",\"values\":{");
  for (size_t c = 0; c < kColumnCount; ++c) {
    if (c > 0) text.Char(',');
    text.Char('"');
    text.Text(kHistoryColumns[c].name);
    text.Text("\":");
    const int decimals = kHistoryColumns[c].decimals();
    AppendArray(text, result.rows, [&](const HistoryRow& row) {
      if (row.values[c])
        text.Fixed(*row.values[c], decimals);
      else
        text.Text("null");
    });
  }
  text.Text("},\"chips_not_ok\":{");
  for (size_t chip = 0; chip < kChipCount; ++chip) {
    if (chip > 0) text.Char(',');
    text.Char('"');
    text.Text(DEV_CHIPS[chip].key);
    text.Text("\":");
    AppendArray(text, result.rows,
                [&](const HistoryRow& row) { text.Integer(row.chip_not_ok[chip]); });
  }
  text.Text("}}");
  return text.Finish();
}

std::string HistoryCsv(const HistoryReader::Result& result) {
  BufferedText text;
  text.Text("time,cycles");
  for (const HistoryColumn& column : kHistoryColumns) {
    text.Char(',');
    text.Text(column.name);
  }
  for (const DEV_Chip_Info& chip : DEV_CHIPS) {
    text.Char(',');
    text.Text(chip.key);
    text.Text("_not_ok");
  }
  text.Text("\r\n");
  for (const HistoryRow& row : result.rows) {
    text.Text(FormatRfc3339Millis(static_cast<uint64_t>(row.time_ms) * 1'000'000));
    text.Char(',');
    text.Integer(row.cycles);
    for (size_t c = 0; c < kColumnCount; ++c) {
      text.Char(',');
      if (row.values[c]) text.Fixed(*row.values[c], kHistoryColumns[c].decimals());
    }
    for (uint32_t not_ok : row.chip_not_ok) {
      text.Char(',');
      text.Integer(not_ok);
    }
    text.Text("\r\n");
  }
  return text.Finish();
}

}  // namespace publisher
