// envmon-publish-sim runs for the VOC index tests: the board's settings, the records as JSON and
// where in them the index first appears.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_monitor.h"

namespace test {

// The virtual clock's lguTimestamp at board time 0: 2024-01-01T00:00:00Z.
inline constexpr int64_t kVirtualEpochNs = 1'704'067'200'000'000'000;
inline constexpr int64_t kNsPerSecond = 1'000'000'000;
inline constexpr uint64_t kVocBoardSeed = 7;

// The cycles' period on the simulated board (the sensors' waits), and the VOC index's records
// before its first value there: ten periods to measure the interval, then the algorithm's 45 s
// blackout, which at 0.585 s takes 78 samples. The period to the 10 ms the tests take it to.
inline constexpr int64_t kSimCyclePeriodMs = 590;
inline constexpr size_t kRecordsBeforeTheIndex = 10 + 78;

// The settings of a board on the virtual clock with the given scene, stopped by SIGINT after
// `stop_after` seconds of board time.
std::map<std::string, std::string> voc_board(const std::string& scene, const std::string& stop_after,
                                             const std::string& faults = "",
                                             const std::string& trace = "");

// envmon-publish-sim with its records in a file rather than a pipe: a long run on the virtual clock
// never waits for a reader that lags, which the board's stop watcher would take for idleness (it
// watches the process's standard output, which the publisher points at /dev/null).
Run run_publisher_to_file(const std::map<std::string, std::string>& environment,
                          const std::vector<std::string>& arguments = {});

std::vector<nlohmann::json> records_of(const Run& run);

// Seconds of board time at which the record was stamped (within the first day).
double board_seconds_of(const nlohmann::json& record);

// The position of the first record with a VOC index, or the number of records when none has one.
size_t first_index_at(const std::vector<nlohmann::json>& records);

// The serial number of the SGP40 on the board with kVocBoardSeed.
uint64_t board_sgp40_serial();

}  // namespace test
