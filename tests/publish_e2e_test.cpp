// envmon-publish-sim as a pipeline or a service runs it: records that match the console monitor's
// readings, nulls for the chips a fault makes fail, and the board at rest whichever way it stops.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fixture_files.h"
#include "derived/derived_stages.h"
#include "publish_run.h"
#include "record.h"
#include "report_format.h"
#include "run_monitor.h"
#include "run_publisher.h"
#include "test_names.h"

namespace {

using nlohmann::json;

constexpr const char* kAllAnswer =
    "envmon-publish-sim: sensors answering: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916\n";

std::map<std::string, std::string> board(const std::string& stop_after,
                                         const std::string& trace = "",
                                         const std::string& faults = "") {
  std::map<std::string, std::string> settings{{"ENVMON_SIM_CLOCK", "virtual"},
                                              {"ENVMON_SIM_SCENE", "room"},
                                              {"ENVMON_SIM_SEED", "7"},
                                              {"ENVMON_SIM_STOP_AFTER", stop_after}};
  if (!trace.empty()) settings["ENVMON_SIM_TRACE"] = trace;
  if (!faults.empty()) settings["ENVMON_SIM_FAULTS"] = faults;
  return settings;
}

std::vector<json> records_of(const test::Run& run) {
  std::vector<json> records;
  for (const auto& line : test::lines_of(run.out)) records.push_back(json::parse(line));
  return records;
}

// The record the publisher makes of a block the monitor printed.
json record_of(const test::Report& report) {
  Sensor_Readings readings{};
  readings.pressure_hpa = report.pressure_hpa;
  readings.temperature_c = report.temperature_c;
  readings.humidity_pct = report.humidity_pct;
  readings.lux = static_cast<uint16_t>(report.lux);
  readings.uv = static_cast<int32_t>(report.uvs);
  readings.gas = static_cast<uint16_t>(report.gas);
  readings.angles = {static_cast<float>(report.yaw), static_cast<float>(report.pitch),
                     static_cast<float>(report.roll)};
  const auto axes = [](const std::array<long, 3>& a) {
    return ImuAxes{static_cast<int16_t>(a[0]), static_cast<int16_t>(a[1]),
                   static_cast<int16_t>(a[2])};
  };
  readings.accel = axes(report.acceleration);
  readings.gyro = axes(report.gyroscope);
  readings.magn = axes(report.magnetic);
  // A cycle with the averaging rings full, so that the motion values are there to compare.
  publisher::Reading reading = publisher::MakeReading(readings, {}, 0, 8, 8);
  publisher::DeriveFromMeasurements(reading);
  return json::parse(publisher::MakeRecord(reading).dump());
}

// Board time in milliseconds at which each report cycle began: its BME280 data read.
std::vector<int64_t> cycle_starts_ms(const std::string& trace_path) {
  std::ifstream trace(trace_path);
  std::vector<int64_t> starts;
  for (std::string line; std::getline(trace, line);)
    if (line.find(" w f7 ") != std::string::npos)
      starts.push_back(static_cast<int64_t>(std::stod(line) * 1000.0));
  return starts;
}

int64_t millis_of(const std::string& time) {
  // "2024-01-01T00:HH:MM:SS.mmmZ" on the virtual clock, whose epoch is that day's midnight.
  const int hours = std::stoi(time.substr(11, 2)), minutes = std::stoi(time.substr(14, 2));
  const double seconds = std::stod(time.substr(17, 6));
  return (hours * 3600 + minutes * 60) * 1000 + static_cast<int64_t>(seconds * 1000.0 + 0.5);
}

// Samples in the rings, not records: a state every minute is warm from its second. The motion
// values ramp up from zero while the rings fill, so they are not there until then.
TEST(PublishReading, TheMotionAveragesWarmUpUntilTheirRingsHoldEightSamples) {
  const Sensor_Readings readings{};
  for (uint64_t samples = 1; samples <= 9; ++samples) {
    const publisher::Reading reading = publisher::MakeReading(readings, {}, 0, samples + 3, samples);
    EXPECT_EQ(reading.averages_warming_up, samples < 8) << samples;
    EXPECT_EQ(reading.acceleration_g.has_value(), samples >= 8) << samples;
    EXPECT_EQ(reading.yaw_deg.has_value(), samples >= 8) << samples;
  }
}

// The publisher reads each sample in one burst where the console reads byte by byte, so its cycle
// is a few milliseconds shorter and its samples are a few milliseconds apart from the console's:
// the same values to within what the room changes in a fraction of a cycle.
void ExpectNear(const json& got, const json& expected, const std::string& where) {
  static const std::map<std::string, double> kTolerance = {
      {"pressure_hpa", 0.03},   {"temperature_c", 0.02}, {"humidity_pct", 0.03},
      {"illuminance_lx", 3.0},  {"uv_count", 2.0},       {"uv_index", 0.011},
      {"roll_deg", 0.5},        {"pitch_deg", 0.5},      {"yaw_deg", 0.5},
      {"acceleration_g", 0.01}, {"rotation_dps", 0.1},   {"magnetic_ut", 0.5}};
  ASSERT_EQ(got.size(), expected.size()) << where;
  for (const auto& [key, value] : expected.items()) {
    const json& other = got.at(key);
    if (value.is_null()) {
      EXPECT_TRUE(other.is_null()) << key << " " << where;
      continue;
    }
    const double tolerance = kTolerance.at(key);
    if (value.is_array()) {
      for (size_t axis = 0; axis < value.size(); ++axis)
        EXPECT_NEAR(other.at(axis).get<double>(), value[axis].get<double>(), tolerance)
            << key << " " << where;
    } else {
      EXPECT_NEAR(other.get<double>(), value.get<double>(), tolerance) << key << " " << where;
    }
  }
}

TEST(PublishEndToEnd, RecordsCarryTheMonitorsReadingsOnePerCycle) {
  const auto monitor = test::run_monitor(board("40"));
  test::FixtureFile trace("");
  const auto published = test::run_publisher(board("40", trace.path()));
  ASSERT_EQ(published.exit_status, 0) << published.err;
  EXPECT_EQ(published.err, kAllAnswer);
  const auto records = records_of(published);  // throws on a line that is not JSON
  const auto reports = test::reports_of(monitor.out);
  ASSERT_GE(records.size(), 30u);

  const auto starts = cycle_starts_ms(trace.path());
  for (size_t i = 0; i < records.size() && i < reports.size(); ++i) {
    json expected = record_of(reports[i]);
    json got = records[i];
    EXPECT_EQ(got["seq"], i + 1);
    // The VOC index warms up longer than the motion averages' seven records (ten cycles for its
    // interval, then 45 s), all through this run.
    EXPECT_EQ(got["warming_up"], true) << "seq " << i + 1;
    EXPECT_EQ(got["voc_index"], nullptr) << "seq " << i + 1;
    // The room's lamp saturates the light sensor at 15 s: the console prints 0, the record null.
    if (got["sensors"]["tsl2591"] == "saturated") {
      EXPECT_EQ(expected["illuminance_lx"], 0) << "seq " << i + 1;
      EXPECT_EQ(got["illuminance_lx"], nullptr) << "seq " << i + 1;
      got["sensors"]["tsl2591"] = "ok";
      got.erase("illuminance_lx");
      expected.erase("illuminance_lx");
    }
    EXPECT_EQ(got["sensors"], json::parse(R"({"bme280":"ok","tsl2591":"ok","ltr390":"ok",
        "sgp40":"ok","icm20948":"ok","ak09916":"ok"})"));
    // The dew point comes from the unrounded temperature and humidity, the console prints neither.
    EXPECT_NEAR(got["dew_point_c"].get<double>(), expected["dew_point_c"].get<double>(), 0.0101);
    // The publisher's SGP40 measures for the air the BME280 reads, the console's for fixed
    // words: their raw signals differ (the VOC index tests follow the publisher's).
    // Not calibrated: the board's own air is the record's, and the processor's temperature comes
    // from its thermal zone, which the console does not read.
    EXPECT_EQ(got["temperature_compensated"], false);
    EXPECT_EQ(got["board_temperature_c"], got["temperature_c"]);
    EXPECT_EQ(got["board_humidity_pct"], got["humidity_pct"]);
    EXPECT_GT(got["cpu_temperature_c"].get<double>(), 40.0);
    for (const char* key : {"time", "seq", "sensors", "warming_up", "dew_point_c", "voc_raw",
                            "board_temperature_c", "board_humidity_pct", "cpu_temperature_c",
                            "temperature_compensated", "roll_deg", "pitch_deg", "heading_deg"}) {
      expected.erase(key);
      got.erase(key);
    }
    // The console prints the motion averages' ramp from zero while they fill; the record has none.
    if (i + 1 < 8) {
      for (const char* key : {"yaw_deg", "acceleration_g", "rotation_dps", "magnetic_ut"}) {
        EXPECT_EQ(got[key], nullptr) << key << " seq " << i + 1;
        expected.erase(key);
        got.erase(key);
      }
    }
    ExpectNear(got, expected, "seq " + std::to_string(i + 1));
    if (i > 0 && i + 1 < starts.size()) {
      // Stamped at the end of each cycle, where the next one begins: apart by the period of the
      // cycle, to the millisecond.
      const int64_t period = starts[i + 1] - starts[i];
      const int64_t step = millis_of(records[i]["time"]) - millis_of(records[i - 1]["time"]);
      EXPECT_NEAR(static_cast<double>(step), static_cast<double>(period), 1.0) << "seq " << i + 1;
    }
  }
}

// `envmon-publish | head`: the board is put at rest, then it ends by SIGPIPE without a word.
TEST(PublishEndToEnd, AClosedReaderEndsItQuietly) {
  test::FixtureFile errors("");
  const std::string command =
      std::string("env -i ENVMON_SIM_CLOCK=virtual ENVMON_SIM_SCENE=room ") +
      "ENVMON_SIM_STOP_AFTER=1000 bash -c '\"$0\" 2>" + errors.path() +
      " | head -n 2 >/dev/null; echo ${PIPESTATUS[0]}' " + ENVMON_PUBLISH_SIM_PATH;
  FILE* pipeline = popen(command.c_str(), "r");
  ASSERT_NE(pipeline, nullptr);
  char status[16] = "";
  ASSERT_NE(fgets(status, sizeof status, pipeline), nullptr);
  pclose(pipeline);
  EXPECT_STREQ(status, "141\n");  // 128 + SIGPIPE
  std::ifstream err(errors.path());
  test::Run run;
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  test::take_board_line(run);
  EXPECT_EQ(run.err, kAllAnswer);
}

struct NullCase {
  const char* faults;
  std::set<std::string> null_keys;
  std::map<std::string, std::string> states;  // of the chips that are not ok
};

void PrintTo(const NullCase& c, std::ostream* os) { *os << c.faults; }

class PublishNulls : public testing::TestWithParam<NullCase> {};

const std::set<std::string> kBme280Keys{"pressure_hpa", "temperature_c", "humidity_pct",
                                        "dew_point_c"};
const std::set<std::string> kMagnetometerKeys{"yaw_deg", "magnetic_ut"};
const std::set<std::string> kMotionKeys{"roll_deg",       "pitch_deg",    "yaw_deg",
                                        "acceleration_g", "rotation_dps", "magnetic_ut"};
const std::set<std::string> kValueKeys{
    "pressure_hpa", "temperature_c",  "humidity_pct", "dew_point_c", "illuminance_lx",
    "uv_count",     "uv_index",       "voc_raw",      "roll_deg",    "pitch_deg",
    "yaw_deg",      "acceleration_g", "rotation_dps", "magnetic_ut"};

struct FailingChip {
  DEV_Chip chip;
  std::set<std::string> null_keys;
};

void PrintTo(const FailingChip& c, std::ostream* os) { *os << DEV_CHIPS[c.chip].name; }

class PublishReadingOfFailingChip : public testing::TestWithParam<FailingChip> {};

// The reading of a cycle in which one chip failed lacks exactly that chip's values and what is
// derived from them.
TEST_P(PublishReadingOfFailingChip, LacksExactlyItsValues) {
  Sensor_Readings readings{};
  readings.humidity_pct = 40.0;
  publisher::ChipStates chips{};
  chips[GetParam().chip] = publisher::ChipState::kFailing;
  publisher::Reading reading = publisher::MakeReading(readings, chips, 0, 42, 8);
  publisher::DeriveFromMeasurements(reading);
  const json record = json::parse(publisher::MakeRecord(reading).dump());
  for (const auto& key : kValueKeys)
    EXPECT_EQ(record[key].is_null(), GetParam().null_keys.contains(key)) << key;
  for (const auto& [chip, state] : record["sensors"].items())
    EXPECT_EQ(state, chip == DEV_CHIPS[GetParam().chip].key ? "failing" : "ok") << chip;
}

INSTANTIATE_TEST_SUITE_P(
    Chips, PublishReadingOfFailingChip,
    testing::Values(FailingChip{DEV_CHIP_BME280, kBme280Keys},
                    FailingChip{DEV_CHIP_TSL2591, {"illuminance_lx"}},
                    FailingChip{DEV_CHIP_LTR390, {"uv_count", "uv_index"}},
                    FailingChip{DEV_CHIP_SGP40, {"voc_raw"}},
                    // The magnetometer is behind the ICM-20948, and the heading needs the field.
                    FailingChip{DEV_CHIP_ICM20948, kMotionKeys},
                    FailingChip{DEV_CHIP_AK09916, kMagnetometerKeys}),
    [](const auto& info) { return test::readable_name(DEV_CHIPS[info.param.chip].name); });

// A chip that does not answer makes its values null in every record, and no other. (The room's
// lamp, which saturates the light sensor at 15 s, is not yet on.)
TEST_P(PublishNulls, ExactlyTheFailingChipsValuesAreNull) {
  const auto run = test::run_publisher(board("14", "", GetParam().faults));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto records = records_of(run);
  ASSERT_GE(records.size(), 10u);
  for (const auto& record : records) {
    // While the motion averages fill (the first seven cycles), their values are not yet the board's.
    const bool rings_filling = record["seq"] < 8;
    for (const auto& key : kValueKeys) {
      EXPECT_EQ(record[key].is_null(),
                GetParam().null_keys.contains(key) || (rings_filling && kMotionKeys.contains(key)))
          << key << " in " << record.dump();
    }
    for (const auto& [chip, state] : record["sensors"].items()) {
      const auto told = GetParam().states.find(chip);
      EXPECT_EQ(state, told == GetParam().states.end() ? "ok" : told->second) << chip;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PublishNulls,
    testing::Values(NullCase{"", {}, {}},
                    NullCase{"0x76:absent", kBme280Keys, {{"bme280", "absent"}}},
                    NullCase{"0x76@0xf7:fail/1", kBme280Keys, {{"bme280", "failing"}}},
                    NullCase{"0x29:absent", {"illuminance_lx"}, {{"tsl2591", "absent"}}},
                    NullCase{"0x53:absent", {"uv_count", "uv_index"}, {{"ltr390", "absent"}}},
                    NullCase{"0x59:absent", {"voc_raw"}, {{"sgp40", "absent"}}},
                    NullCase{"0x68:absent", kMotionKeys,
                             {{"icm20948", "absent"}, {"ak09916", "absent"}}},
                    NullCase{"0x0c:defective", kMagnetometerKeys, {{"ak09916", "failing"}}},
                    NullCase{"bus:absent",
                             kValueKeys,
                             {{"bme280", "absent"},
                              {"tsl2591", "absent"},
                              {"ltr390", "absent"},
                              {"sgp40", "absent"},
                              {"icm20948", "absent"},
                              {"ak09916", "absent"}}}),
    [](const auto& info) {
      return test::readable_name(info.param.faults[0] ? info.param.faults : "healthy");
    });

// A chip that fails now and then: null exactly in the cycles it failed, numbers again in the
// next, and stderr tells its recovery once it has gone a minute without a failure.
TEST(PublishEndToEnd, ValuesComeBackWhenTheChipAnswersAgain) {
  const auto run = test::run_publisher(board("400", "", "0x59:fail/300"));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto records = records_of(run);
  int failed = 0, recovered = 0;
  for (size_t i = 1; i < records.size(); ++i) {
    const bool now_null = records[i]["voc_raw"].is_null();
    EXPECT_EQ(now_null, records[i]["sensors"]["sgp40"] == "failing");
    if (now_null) ++failed;
    if (records[i - 1]["voc_raw"].is_null() && !now_null) ++recovered;
    EXPECT_FALSE(records[i]["pressure_hpa"].is_null());
  }
  EXPECT_GE(failed, 2);
  EXPECT_GE(recovered, 2);
  EXPECT_NE(run.err.find("envmon-publish-sim: SGP40 (0x59) answering again\n"), std::string::npos) << run.err;
}

TEST(PublishIssueFile, NamesASystemWithAFirstWordOfMoreThanFourCharacters) {
  EXPECT_TRUE(publisher::IssueNamesSystem("Raspbian GNU/Linux 12 \\n \\l\n"));
  EXPECT_TRUE(publisher::IssueNamesSystem("Debian GNU/Linux 12 \\n \\l\n"));
  EXPECT_FALSE(publisher::IssueNamesSystem("Arch \\r (\\l)\n"));
  EXPECT_FALSE(publisher::IssueNamesSystem(""));
  EXPECT_FALSE(publisher::IssueNamesSystem("Welcome\n"));
}

}  // namespace
