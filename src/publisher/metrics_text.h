// The board as Prometheus reads it: the text exposition format (version 0.0.4), one gauge per
// reading of the newest cycle with a `node` label (and an `axis` label for the motion vectors),
// envmon_chip_up per chip, and the publisher's counters.
#ifndef ENVMON_PUBLISHER_METRICS_TEXT_H_
#define ENVMON_PUBLISHER_METRICS_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history_row.h"

namespace publisher {

struct Counter {
  const char* name;  // ends in _total
  const char* help;
  uint64_t value;
};

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// `latest` is the newest cycle's row (none before the first cycle); a null value has no sample.
std::string MetricsText(std::string_view node, const std::optional<HistoryRow>& latest,
                        const std::vector<Counter>& counters);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_METRICS_TEXT_H_
