/*
 * Copies the counters into a list of named, described values for display.
 */
#include "publisher_counters.h"

namespace publisher {

std::vector<Counter> CounterList(const PublisherCounters& counters) {
  // Relaxed loads are enough because no other data depends on a counter; the values may come from
  // slightly different moments, so two of them need not agree exactly.
  const auto read = [](const std::atomic<uint64_t>& counter) {
    return counter.load(std::memory_order_relaxed);
  };
  return {
      {"envmon_records_total", "Records made, one per cycle", read(counters.records)},
      {"envmon_mqtt_states_sent_total", "States the MQTT broker acknowledged",
       read(counters.mqtt_states_sent)},
      {"envmon_mqtt_states_dropped_total", "States dropped from the full MQTT queue",
       read(counters.mqtt_states_dropped)},
      {"envmon_history_rows_total", "Rows written to the history", read(counters.history_rows)},
      {"envmon_history_rows_dropped_total", "Rows dropped while the history's disk was behind",
       read(counters.history_rows_dropped)},
  };
}

}  // namespace publisher
