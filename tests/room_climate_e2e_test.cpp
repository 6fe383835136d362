// The room's temperature and humidity from a board on the Pi's header, on the virtual clock over
// hours of board time: uncalibrated the board reads several degrees high; after `calibrate` the
// records give the room's air as the scene has it, whatever the board's heating, its lag and the
// processor's load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "processor.h"
#include "run_publisher.h"
#include "scene.h"
#include "temp_folder.h"
#include "voc_runs.h"

namespace {

using nlohmann::json;

// Four hours: two periods of the steps profile.
constexpr const char* kRunSeconds = "14400";
// The filter starts from the processor's first reading: the first minutes are left to settle.
constexpr double kSettledAfterS = 600.0;

struct Errors {
  double worst_temperature_c = 0;
  double worst_humidity_pct = 0;
  double least_board_excess_c = INFINITY;  // the board's own reading above the room's truth
  double mean_board_excess_c = 0;
  size_t records = 0;
  bool all_compensated = true;
};

// The board has caught up with the processor: its lagged heat within 1 °C of the processor's
// steady temperature (never on a ramp, nor in the minutes after a step).
bool Settled(sim::CpuLoad load, double lag_s, double t) {
  return t >= kSettledAfterS && std::abs(sim::lagged_cpu_temperature_c(load, lag_s, t) -
                                         sim::cpu_temperature_c(load, t)) < 1.0;
}

// The records of the settled times against the room scene's truth at each record's time.
Errors ErrorsOf(const std::vector<json>& records, sim::CpuLoad load, double lag_s) {
  const std::unique_ptr<sim::Scene> room = sim::make_scene("room", 1);
  Errors errors;
  double excess_sum = 0;
  for (const json& record : records) {
    const double t = test::board_seconds_of(record);
    if (!Settled(load, lag_s, t) || record["temperature_c"].is_null()) continue;
    const sim::Conditions truth = room->at(t);
    errors.worst_temperature_c =
        std::max(errors.worst_temperature_c,
                 std::abs(record["temperature_c"].get<double>() - truth.temperature_c));
    errors.worst_humidity_pct =
        std::max(errors.worst_humidity_pct,
                 std::abs(record["humidity_pct"].get<double>() - truth.humidity_pct));
    const double excess = record["board_temperature_c"].get<double>() - truth.temperature_c;
    errors.least_board_excess_c = std::min(errors.least_board_excess_c, excess);
    excess_sum += excess;
    errors.all_compensated = errors.all_compensated && record["temperature_compensated"] == true;
    ++errors.records;
  }
  errors.mean_board_excess_c = excess_sum / static_cast<double>(errors.records);
  return errors;
}

struct HeatingCase {
  const char* name;
  const char* k;
  const char* lag_s;
  const char* load;  // of the run after the calibration
  sim::CpuLoad cpu_load;
  bool two_points;
};
void PrintTo(const HeatingCase& c, std::ostream* os) { *os << c.name; }

class RoomClimate : public testing::TestWithParam<HeatingCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    calibration_ = folder_ / "calibration";
  }

  std::map<std::string, std::string> Board(const std::string& scene,
                                           const std::string& load) const {
    return {{"ENVMON_SIM_CLOCK", "virtual"},
            {"ENVMON_SIM_SCENE", scene},
            {"ENVMON_SIM_HEAT", GetParam().k},
            {"ENVMON_SIM_LAG", GetParam().lag_s},
            {"ENVMON_SIM_CPU", load}};
  }

  test::TempFolder folder_{"room_climate_e2e"};
  std::string calibration_;
};

TEST_P(RoomClimate, AfterCalibrationTheRecordsGiveTheRoomsAir) {
  const HeatingCase& c = GetParam();
  // A thermostat holds the room while the board is calibrated; the thermometer beside it reads
  // the scene's 21.0 °C. On the simulated board the steps profile brings the load's change.
  std::vector<std::string> calibrate{"calibrate", "--calibration", calibration_,
                                     "--room-temperature", "21.0"};
  if (c.two_points) calibrate.push_back("--with-load");
  test::PublishOptions options;
  options.arguments = calibrate;
  const test::Run calibrated = test::run_publisher(Board("steady", "steps"), options);
  ASSERT_EQ(calibrated.exit_status, 0) << calibrated.err;

  auto board = Board("room", c.load);
  board["ENVMON_SIM_STOP_AFTER"] = kRunSeconds;
  const test::Run run = test::run_publisher_to_file(board, {"--calibration", calibration_});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const Errors errors = ErrorsOf(test::records_of(run), c.cpu_load, std::stod(c.lag_s));
  std::printf(
      "k %s lag %s s load %s %s: %zu records, board above the room by %.2f °C "
      "(mean %.2f); room within %.2f °C and %.2f %%RH\n",
      c.k, c.lag_s, c.load, c.two_points ? "two-point" : "one-point", errors.records,
      errors.least_board_excess_c, errors.mean_board_excess_c, errors.worst_temperature_c,
      errors.worst_humidity_pct);
  ASSERT_GT(errors.records, 5000u);
  EXPECT_TRUE(errors.all_compensated);
  // Uncompensated, the board reads high: on average at least 5 °C.
  EXPECT_GE(errors.mean_board_excess_c, 5.0);
  if (c.two_points) {
    EXPECT_LE(errors.worst_temperature_c, 0.5);
    EXPECT_LE(errors.worst_humidity_pct, 3.0);
  } else {
    EXPECT_LE(errors.worst_temperature_c, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, RoomClimate,
    testing::Values(
        HeatingCase{"TypicalSteps", "0.25", "180", "steps", sim::CpuLoad::Steps, true},
        HeatingCase{"TypicalIdle", "0.25", "180", "idle", sim::CpuLoad::Idle, true},
        HeatingCase{"TypicalBusy", "0.25", "180", "busy", sim::CpuLoad::Busy, true},
        HeatingCase{"LightQuick", "0.15", "120", "steps", sim::CpuLoad::Steps, true},
        HeatingCase{"HeavySlow", "0.35", "300", "steps", sim::CpuLoad::Steps, true},
        HeatingCase{"TypicalOnePoint", "0.25", "180", "steps", sim::CpuLoad::Steps, false},
        HeatingCase{"LightQuickOnePoint", "0.15", "120", "steps", sim::CpuLoad::Steps, false}),
    [](const testing::TestParamInfo<HeatingCase>& info) { return info.param.name; });

// Without a thermal zone the readings stay the board's, said once.
TEST(RoomClimateWithoutAZone, TheReadingsStayTheBoardsWithOneLine) {
  const std::string missing = testing::TempDir() + "no-such-thermal-zone";
  const test::Run run = test::run_publisher_to_file({{"ENVMON_SIM_CLOCK", "virtual"},
                                                     {"ENVMON_SIM_STOP_AFTER", "60"},
                                                     {"ENVMON_SIM_THERMAL_ZONE", missing}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err,
            "envmon-publish-sim: sensors answering: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916\n"
            "envmon-publish: no processor temperature in " +
                missing + "; the temperature and humidity are the board's, not the room's\n");
  const std::vector<json> records = test::records_of(run);
  ASSERT_GT(records.size(), 90u);
  for (const json& record : records) {
    EXPECT_TRUE(record["cpu_temperature_c"].is_null());
    EXPECT_EQ(record["temperature_compensated"], false);
    EXPECT_EQ(record["temperature_c"], record["board_temperature_c"]);
  }
}

// Another board's calibration is told in one line for all its sections, and the readings stay this
// board's own.
TEST(RoomClimateWithAnotherBoardsCalibration, IsOneLineAndTheReadingsStayTheBoards) {
  const test::TempFolder folder("room_climate_other");
  ASSERT_TRUE(folder.ok());
  const std::string path = folder / "calibration";
  std::ofstream(path)
      << R"({"format": 1, "sgp40_serial": "0x000000000001", )"
         R"("temperature": {"k": 0.25, "offset_c": -0.5, "residual_c": 0, "points": []}, )"
         R"("compass": {"hard_iron_ut": [10, 0, 0], "soft_iron": [[1,0,0],[0,1,0],[0,0,1]]}})";
  const test::Run run = test::run_publisher_to_file(
      {{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_STOP_AFTER", "60"}}, {"--calibration", path});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string sensors =
      "envmon-publish-sim: sensors answering: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916\n";
  ASSERT_EQ(run.err.substr(0, sensors.size()), sensors);
  const std::string told = run.err.substr(sensors.size());
  const std::string start = "envmon-publish: calibration " + path +
                            ": from another board (SGP40 serial 0x000000000001, this one 0x";
  const std::string end = "); the temperature, the humidity and the compass are not calibrated\n";
  EXPECT_EQ(told.substr(0, start.size()), start) << told;
  ASSERT_GE(told.size(), start.size() + end.size());
  EXPECT_EQ(told.substr(told.size() - end.size()), end) << told;
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  const std::vector<json> records = test::records_of(run);
  ASSERT_GT(records.size(), 90u);
  for (const json& record : records) {
    EXPECT_EQ(record["temperature_compensated"], false);
    EXPECT_EQ(record["temperature_c"], record["board_temperature_c"]);
  }
}

}  // namespace

namespace {

// With the board's altitude each record carries the pressure at sea level, from the room's
// temperature; without it the key is not there.
TEST(SeaLevelPressureRecords, FollowThePressureWithTheAltitudeGiven) {
  const std::map<std::string, std::string> board{{"ENVMON_SIM_CLOCK", "virtual"},
                                                 {"ENVMON_SIM_STOP_AFTER", "30"}};
  const std::vector<json> at_altitude =
      test::records_of(test::run_publisher_to_file(board, {"--altitude", "500"}));
  ASSERT_GT(at_altitude.size(), 40u);
  for (const json& record : at_altitude) {
    const double factor =
        record["sea_level_pressure_hpa"].get<double>() / record["pressure_hpa"].get<double>();
    // 500 m of air at a room's 20 to 30 °C: about 5.9 %.
    EXPECT_NEAR(factor, 1.059, 0.003) << record.dump();
  }
  for (const json& record : test::records_of(test::run_publisher_to_file(board)))
    EXPECT_FALSE(record.contains("sea_level_pressure_hpa"));
}

}  // namespace
