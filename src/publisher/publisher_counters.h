// What the publisher has done since it started, as /metrics shows it: counted by each output on
// its own thread, read by the web server's.
#ifndef ENVMON_PUBLISHER_PUBLISHER_COUNTERS_H_
#define ENVMON_PUBLISHER_PUBLISHER_COUNTERS_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "metrics_text.h"

namespace publisher {

struct PublisherCounters {
  std::atomic<uint64_t> records{0};  // cycles read
  std::atomic<uint64_t> mqtt_states_sent{0};
  std::atomic<uint64_t> mqtt_states_dropped{0};
  std::atomic<uint64_t> history_rows{0};
  std::atomic<uint64_t> history_rows_dropped{0};
};

std::vector<Counter> CounterList(const PublisherCounters& counters);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_PUBLISHER_COUNTERS_H_
