#include "history_format.h"

#include <charconv>
#include <cmath>

#include "timestamp.h"

namespace publisher {
namespace {

void AppendInteger(std::string* out, int64_t value) {
  char text[24];
  const auto printed = std::to_chars(text, text + sizeof text, value);
  out->append(text, printed.ptr);
}

// A column of `rows` as a JSON array, `value` giving each row's number or null.
template <typename Value>
void AppendArray(std::string* out, const std::vector<HistoryRow>& rows, Value value) {
  out->push_back('[');
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out->push_back(',');
    value(rows[i]);
  }
  out->push_back(']');
}

}  // namespace

void AppendFixed(std::string* out, double value, int decimals) {
  // As an integer of hundredths (or whatever the decimals make it), with the point put in: several
  // times faster than formatting the double, for the hundreds of thousands of numbers of a graph.
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  const double scaled = std::round(value * scale);
  if (!(std::fabs(scaled) < 1e15)) {
    // Beyond any reading's range, or not a number at all: printed as it is.
    char text[400];
    const auto printed =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    out->append(text, static_cast<size_t>(printed.ptr - text));
    return;
  }
  auto units = static_cast<int64_t>(scaled);
  if (units < 0) {
    out->push_back('-');
    units = -units;
  }
  char digits[24];
  const auto printed = std::to_chars(digits, digits + sizeof digits, units);
  const auto count = static_cast<int>(printed.ptr - digits);
  if (count <= decimals) {
    out->append("0.");
    out->append(static_cast<size_t>(decimals - count), '0');
    out->append(digits, static_cast<size_t>(count));
    return;
  }
  out->append(digits, static_cast<size_t>(count - decimals));
  if (decimals == 0) return;
  out->push_back('.');
  out->append(digits + count - decimals, static_cast<size_t>(decimals));
}

std::string HistoryJson(const HistoryReader::Result& result) {
  std::string out;
  out.reserve(64 + result.rows.size() * (16 + kColumnCount * 8 + kChipCount * 2));
  out += "{\"step\":";
  AppendInteger(&out, result.step_ms / 1000);
  out += result.minutes ? ",\"minutes\":true" : ",\"minutes\":false";
  out += ",\"time\":";
  AppendArray(&out, result.rows, [&](const HistoryRow& row) { AppendInteger(&out, row.time_ms); });
  out += ",\"cycles\":";
  AppendArray(&out, result.rows, [&](const HistoryRow& row) { AppendInteger(&out, row.cycles); });
  out += ",\"values\":{";
  for (size_t c = 0; c < kColumnCount; ++c) {
    if (c > 0) out.push_back(',');
    out += '"';
    out += kHistoryColumns[c].name;
    out += "\":";
    const int decimals = kHistoryColumns[c].decimals();
    AppendArray(&out, result.rows, [&](const HistoryRow& row) {
      if (row.values[c])
        AppendFixed(&out, *row.values[c], decimals);
      else
        out += "null";
    });
  }
  out += "},\"chips_not_ok\":{";
  for (size_t chip = 0; chip < kChipCount; ++chip) {
    if (chip > 0) out.push_back(',');
    out += '"';
    out += DEV_CHIPS[chip].key;
    out += "\":";
    AppendArray(&out, result.rows,
                [&](const HistoryRow& row) { AppendInteger(&out, row.chip_not_ok[chip]); });
  }
  out += "}}";
  return out;
}

std::string HistoryCsv(const HistoryReader::Result& result) {
  std::string out = "time,cycles";
  for (const HistoryColumn& column : kHistoryColumns) (out += ',') += column.name;
  for (const DEV_Chip_Info& chip : DEV_CHIPS) ((out += ',') += chip.key) += "_not_ok";
  out += "\r\n";
  for (const HistoryRow& row : result.rows) {
    out += FormatRfc3339Millis(static_cast<uint64_t>(row.time_ms) * 1'000'000);
    out += ',';
    AppendInteger(&out, row.cycles);
    for (size_t c = 0; c < kColumnCount; ++c) {
      out += ',';
      if (row.values[c]) AppendFixed(&out, *row.values[c], kHistoryColumns[c].decimals());
    }
    for (uint32_t not_ok : row.chip_not_ok) {
      out += ',';
      AppendInteger(&out, not_ok);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace publisher
