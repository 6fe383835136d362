/*
 * Prepares seeded publisher runs on the virtual clock and reads their records back. A test passes
 * voc_board's settings to a run, parses the output with records_of, then looks for the first index
 * or a record's board time.
 */
#include "voc_runs.h"

#include <memory>
#include <string>

#include <fstream>
#include <iterator>

#include "chip_context.h"
#include "fixture_files.h"
#include "chips/sgp40.h"
#include "clock.h"
#include "run_publisher.h"
#include "scene.h"

namespace test {

std::map<std::string, std::string> voc_board(const std::string& scene, const std::string& stop_after,
                                             const std::string& faults, const std::string& trace) {
  std::map<std::string, std::string> settings{{"ENVMON_SIM_CLOCK", "virtual"},
                                              {"ENVMON_SIM_SCENE", scene},
                                              {"ENVMON_SIM_SEED", std::to_string(kVocBoardSeed)},
                                              {"ENVMON_SIM_STOP_AFTER", stop_after}};
  // Left unset when empty, so the program sees no such variable at all.
  if (!faults.empty()) settings["ENVMON_SIM_FAULTS"] = faults;
  if (!trace.empty()) settings["ENVMON_SIM_TRACE"] = trace;
  return settings;
}

Run run_publisher_to_file(const std::map<std::string, std::string>& environment,
                          const std::vector<std::string>& arguments) {
  FixtureFile records("");
  PublishOptions options;
  options.arguments = arguments;
  options.stdout_path = records.path();
  // The child has been waited for when this returns, so the file is complete before it is read
  // back into run.out.
  Run run = run_publisher(environment, options);
  std::ifstream in(records.path(), std::ios::binary);
  run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

std::vector<nlohmann::json> records_of(const Run& run) {
  std::vector<nlohmann::json> records;
  // parse throws on a line that is not JSON, so a damaged or cut-off record cannot pass unnoticed.
  for (const auto& line : lines_of(run.out)) records.push_back(nlohmann::json::parse(line));
  return records;
}

double board_seconds_of(const nlohmann::json& record) {
  // "2024-01-01THH:MM:SS.mmmZ": the runs stay within the virtual clock's first day.
  const std::string time = record["time"].get<std::string>();
  // Fixed columns: "2024-01-01T00:01:30.250Z" gives 0, 1 and 30.250, so 90.25 s. The date is
  // ignored, so a second day would start again from 0.
  return std::stoi(time.substr(11, 2)) * 3600.0 + std::stoi(time.substr(14, 2)) * 60.0 +
         std::stod(time.substr(17, 6));
}

size_t first_index_at(const std::vector<nlohmann::json>& records) {
  // Each record must hold voc_index, null or not: operator[] on a const object does not add a
  // missing key.
  size_t at = 0;
  while (at < records.size() && records[at]["voc_index"].is_null()) ++at;
  return at;
}

uint64_t board_sgp40_serial() {
  // Builds the sensor alone, with the seed that voc_board gives the program, so no run is needed
  // to learn the serial number.
  sim::Clock clock(sim::Clock::Kind::Virtual);
  const std::unique_ptr<sim::Scene> scene = sim::make_scene("still", kVocBoardSeed);
  return sim::Sgp40(sim::ChipContext(clock, scene, kVocBoardSeed)).serial_number();
}

}  // namespace test
