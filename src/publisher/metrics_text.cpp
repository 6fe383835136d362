/*
 * Builds the whole text as one string: the readings, then the chips, then the counters, with each
 * metric's HELP and TYPE lines ahead of its samples. The readings follow kHistoryColumns, where
 * the columns of one metric must stand next to each other, because a header is written whenever
 * the name differs from the column before. Before the first cycle the readings and chips have
 * headers but no samples, while the counters are complete.
 */
#include "metrics_text.h"

#include <charconv>
#include <cstring>

#include "history_format.h"

namespace publisher {
namespace {

// A label value with its backslashes, quotes and line feeds escaped.
std::string LabelValue(std::string_view text) {
  // The backslash goes in ahead of the character it escapes; a line feed becomes a backslash and
  // an n, since a raw one would end the sample's line.
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped.push_back(c);
  }
  return escaped;
}

void AppendHeader(std::string* out, const char* name, const char* help, const char* type) {
  ((((*out += "# HELP ") += name) += ' ') += help) += '\n';
  ((((*out += "# TYPE ") += name) += ' ') += type) += '\n';
}

}  // namespace

std::string MetricsText(std::string_view node, const std::optional<HistoryRow>& latest,
                        const std::vector<Counter>& counters) {
  const std::string node_label = "node=\"" + LabelValue(node) + "\"";
  std::string out;
  out.reserve(4096);
  for (size_t c = 0; c < kColumnCount; ++c) {
    const HistoryColumn& column = kHistoryColumns[c];
    // The axes of one vector share their metric, named once.
    if (c == 0 || std::strcmp(kHistoryColumns[c - 1].metric, column.metric) != 0)
      AppendHeader(&out, column.metric, column.help, "gauge");
    if (!latest || !latest->values[c]) continue;
    ((out += column.metric) += '{') += node_label;
    if (column.axis) ((out += ",axis=\"") += column.axis) += '"';
    out += "} ";
    AppendFixed(&out, *latest->values[c], column.decimals());
    out += '\n';
  }
  AppendHeader(&out, "envmon_chip_up", "1 when the chip answered in the newest cycle, else 0",
               "gauge");
  if (latest) {
    for (size_t chip = 0; chip < kChipCount; ++chip) {
      ((((out += "envmon_chip_up{") += node_label) += ",chip=\"") += DEV_CHIPS[chip].key) += "\"} ";
      out += latest->chip_not_ok[chip] == 0 ? "1\n" : "0\n";
    }
  }
  for (const Counter& counter : counters) {
    AppendHeader(&out, counter.name, counter.help, "counter");
    // Room for the 20 digits of the largest uint64_t, so to_chars cannot run out.
    char value[24];
    const auto printed = std::to_chars(value, value + sizeof value, counter.value);
    (((out += counter.name) += '{') += node_label) += "} ";
    out.append(value, printed.ptr);
    out += '\n';
  }
  return out;
}

}  // namespace publisher
