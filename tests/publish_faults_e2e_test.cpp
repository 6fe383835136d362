// envmon-publish-sim with a planted fault on each chip it applies to: each record carries a value
// only when it is a real, whole, in-range measurement, and the chip's state says why it is null.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DEV_Chips.h"
#include "run_publisher.h"

namespace {

using nlohmann::json;

std::vector<json> publish(const std::string& faults, const std::string& stop_after,
                          const std::string& scene = "room", double wall_limit_seconds = 60.0) {
  std::map<std::string, std::string> settings{{"ENVMON_SIM_CLOCK", "virtual"},
                                              {"ENVMON_SIM_SCENE", scene},
                                              {"ENVMON_SIM_SEED", "7"},
                                              {"ENVMON_SIM_STOP_AFTER", stop_after}};
  if (!faults.empty()) settings["ENVMON_SIM_FAULTS"] = faults;
  test::PublishOptions options;
  options.wall_limit_seconds = wall_limit_seconds;
  const test::Run run = test::run_publisher(settings, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::vector<json> records;
  for (const auto& line : test::lines_of(run.out)) records.push_back(json::parse(line));
  return records;
}

// Every key of a record that holds a measurement.
bool IsValueKey(const std::string& key) {
  return key != "time" && key != "seq" && key != "sensors" && key != "warming_up" &&
         key != "dropped";
}

std::set<std::string> NullKeys(const json& record) {
  std::set<std::string> nulls;
  for (const auto& [key, value] : record.items())
    if (IsValueKey(key) && value.is_null()) nulls.insert(key);
  return nulls;
}

// The states of the record's chips that are not "ok".
std::map<std::string, std::string> NotOk(const json& record) {
  std::map<std::string, std::string> states;
  for (const auto& [chip, state] : record.at("sensors").items())
    if (state != "ok") states[chip] = state.get<std::string>();
  return states;
}

// The first record at or after `seconds` of board time from the first.
const json& RecordAt(const std::vector<json>& records, double seconds) {
  static const json none;
  const auto time_of = [](const json& r) {
    const std::string t = r.at("time");  // ...T00:MM:SS.mmmZ
    return std::stod(t.substr(14, 2)) * 60 + std::stod(t.substr(17, 6));
  };
  for (const auto& record : records)
    if (time_of(record) >= seconds) return record;
  ADD_FAILURE() << "no record at " << seconds << " s";
  return none;
}

const std::set<std::string> kBme280Keys = {"pressure_hpa", "temperature_c", "humidity_pct",
                                           "dew_point_c", "board_temperature_c",
                                           "board_humidity_pct"};
const std::set<std::string> kTsl2591Keys = {"illuminance_lx"};
const std::set<std::string> kLtr390Keys = {"uv_count", "uv_index"};
const std::set<std::string> kSgp40Keys = {"voc_raw", "voc_index"};
const std::set<std::string> kAk09916Keys = {"yaw_deg", "heading_deg", "magnetic_ut"};
const std::set<std::string> kMotionKeys = {"roll_deg", "pitch_deg",   "yaw_deg", "heading_deg",
                                           "acceleration_g", "rotation_dps", "magnetic_ut"};

// The magnetometer's values rest on the ICM-20948 too, which reaches it.
void ExpectNoValueOfAChipNotOk(const json& record) {
  const json& sensors = record.at("sensors");
  const auto ok = [&](DEV_Chip chip) { return sensors.at(DEV_CHIPS[chip].key) == "ok"; };
  for (const DEV_Reading_Info& reading : DEV_READINGS) {
    if (reading.chip == DEV_CHIP_NONE || !record.contains(reading.key)) continue;
    const bool through_icm = reading.chip == DEV_CHIP_AK09916;
    if (!ok(reading.chip) || (through_icm && !ok(DEV_CHIP_ICM20948))) {
      EXPECT_TRUE(record.at(reading.key).is_null()) << reading.key << " in " << record.dump();
    }
  }
}

struct FaultCase {
  const char* name;
  const char* faults;
  double at_seconds;  // the record looked at
  std::set<std::string> null_keys;
  std::map<std::string, std::string> states;  // of the chips not ok
  // A fault that ends: the record at this time has every chip ok again, and no null but these.
  std::optional<double> recovered_at = std::nullopt;
  std::set<std::string> recovered_nulls = {};
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PlantedFault : public testing::TestWithParam<FaultCase> {};

TEST_P(PlantedFault, NullsExactlyItsChipsValuesWithTheReason) {
  const FaultCase& c = GetParam();
  const double end = c.recovered_at.value_or(c.at_seconds) + 2.0;
  const auto records = publish(c.faults, std::to_string(end));
  ASSERT_FALSE(records.empty());
  const json& faulted = RecordAt(records, c.at_seconds);
  EXPECT_EQ(NullKeys(faulted), c.null_keys) << faulted.dump();
  EXPECT_EQ(NotOk(faulted), c.states) << faulted.dump();
  if (c.recovered_at) {
    const json& recovered = RecordAt(records, *c.recovered_at);
    EXPECT_EQ(NullKeys(recovered), c.recovered_nulls) << recovered.dump();
    EXPECT_EQ(NotOk(recovered), (std::map<std::string, std::string>{})) << recovered.dump();
  }
  // In no record of the run a value beside a chip that is not ok.
  for (const auto& record : records) ExpectNoValueOfAChipNotOk(record);
}

// The VOC index is null for its first 45 s whatever the chips do.
std::set<std::string> WithVocWarmingUp(std::set<std::string> keys) {
  keys.insert("voc_index");
  return keys;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedFault,
    testing::Values(
        FaultCase{"NoFault", "", 60, {}, {}},
        // BME280
        FaultCase{"Bme280Absent", "0x76:absent", 60, kBme280Keys, {{"bme280", "absent"}}},
        FaultCase{"Bme280Bmp280", "0x76:identity=0x58", 60, kBme280Keys, {{"bme280", "wrong_chip"}}},
        FaultCase{"Bme280StuckLow", "0x76:stuck=0x00", 60, kBme280Keys, {{"bme280", "stuck"}}},
        FaultCase{"Bme280StuckHigh", "0x76:stuck=0xff", 60, kBme280Keys, {{"bme280", "stuck"}}},
        FaultCase{"Bme280DataStuckLow", "0x76@0xf7:stuck=0x00", 60, kBme280Keys, {{"bme280", "stuck"}}},
        FaultCase{"Bme280Frozen", "0x76:frozen", 60, kBme280Keys, {{"bme280", "stuck"}}},
        FaultCase{"Bme280DataStuckAtTheirResetByte", "0x76@0xf7:stuck=0x80", 20,
                  WithVocWarmingUp(kBme280Keys), {{"bme280", "stuck"}}},
        FaultCase{"Bme280StuckThenWell", "0x76:stuck=0x00/until=30", 20, WithVocWarmingUp(kBme280Keys),
                  {{"bme280", "stuck"}}, 60},
        FaultCase{"Bme280FrozenThenWell", "0x76:frozen/until=70", 60, kBme280Keys,
                  {{"bme280", "stuck"}}, 80},
        // TSL2591: the room's lamp comes on at 15 s.
        FaultCase{"Tsl2591Saturated", "", 15.9, WithVocWarmingUp(kTsl2591Keys),
                  {{"tsl2591", "saturated"}}, 17, {"voc_index"}},
        FaultCase{"Tsl2591Absent", "0x29:absent", 60, kTsl2591Keys, {{"tsl2591", "absent"}}},
        FaultCase{"Tsl2591OtherPart", "0x29:identity=0x51", 60, kTsl2591Keys, {{"tsl2591", "wrong_chip"}}},
        FaultCase{"Tsl2591StuckLow", "0x29:stuck=0x00", 60, kTsl2591Keys, {{"tsl2591", "stuck"}}},
        FaultCase{"Tsl2591StuckHigh", "0x29:stuck=0xff", 60, kTsl2591Keys, {{"tsl2591", "stuck"}}},
        FaultCase{"Tsl2591StuckThenWell", "0x29:stuck=0xff/until=30", 20, WithVocWarmingUp(kTsl2591Keys),
                  {{"tsl2591", "stuck"}}, 60},
        // LTR390
        FaultCase{"Ltr390Absent", "0x53:absent", 60, kLtr390Keys, {{"ltr390", "absent"}}},
        FaultCase{"Ltr390OtherPart", "0x53:identity=0xc2", 60, kLtr390Keys, {{"ltr390", "wrong_chip"}}},
        FaultCase{"Ltr390StuckLow", "0x53:stuck=0x00", 60, kLtr390Keys, {{"ltr390", "stuck"}}},
        FaultCase{"Ltr390StuckHigh", "0x53:stuck=0xff", 60, kLtr390Keys, {{"ltr390", "stuck"}}},
        FaultCase{"Ltr390DataStuckHigh", "0x53@0x10:stuck=0xff", 60, kLtr390Keys, {{"ltr390", "stuck"}}},
        // SGP40
        FaultCase{"Sgp40Absent", "0x59:absent", 60, kSgp40Keys, {{"sgp40", "absent"}}},
        FaultCase{"Sgp40OtherPart", "0x59:identity=0x3240", 60, kSgp40Keys, {{"sgp40", "wrong_chip"}}},
        FaultCase{"Sgp40StuckLow", "0x59:stuck=0x00", 60, kSgp40Keys, {{"sgp40", "stuck"}}},
        FaultCase{"Sgp40StuckHigh", "0x59:stuck=0xff", 60, kSgp40Keys, {{"sgp40", "stuck"}}},
        FaultCase{"Sgp40EveryCrcWrong", "0x59:crc", 60, kSgp40Keys, {{"sgp40", "failing"}}},
        FaultCase{"Sgp40StuckThenWell", "0x59:stuck=0xff/until=30", 20, kSgp40Keys,
                  {{"sgp40", "stuck"}}, 100},
        // ICM-20948, with the AK09916 behind it
        FaultCase{"Icm20948Absent", "0x68:absent", 60, kMotionKeys,
                  {{"icm20948", "absent"}, {"ak09916", "absent"}}},
        FaultCase{"Icm20948OtherPart", "0x68:identity=0xe9", 60, kMotionKeys,
                  {{"icm20948", "wrong_chip"}, {"ak09916", "absent"}}},
        FaultCase{"Icm20948StuckHigh", "0x68:stuck=0xff", 60, kMotionKeys,
                  {{"icm20948", "stuck"}, {"ak09916", "absent"}}},
        FaultCase{"Icm20948DataStuckLow", "0x68@0x2d:stuck=0x00", 60,
                  kMotionKeys, {{"icm20948", "stuck"}}},
        FaultCase{"Icm20948Frozen", "0x68:frozen", 60, kMotionKeys,
                  {{"icm20948", "stuck"}, {"ak09916", "failing"}}},
        // AK09916
        FaultCase{"Ak09916Absent", "0x0c:absent", 60, kAk09916Keys, {{"ak09916", "absent"}}},
        FaultCase{"Ak09916OtherPart", "0x0c:identity=0x05", 60, kAk09916Keys,
                  {{"ak09916", "wrong_chip"}}},
        FaultCase{"Ak09916StuckLow", "0x0c:stuck=0x00", 60, kAk09916Keys, {{"ak09916", "stuck"}}},
        FaultCase{"Ak09916NeverReady", "0x0c:defective", 60, kAk09916Keys, {{"ak09916", "failing"}}},
        // A failed pass of the master at set-up is tried again: the chip is there.
        FaultCase{"Ak09916FailingNowAndThen", "0x0c:fail/4/until=30", 60, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The flutter scene's pressure steps each second across a step of press_msb: a sample read one
// byte at a time tears now and then (the model test shows it), into a pressure neither step has.
// Ten hours of board time: some 36000 measurements, each burst read whole. Under the sanitizers
// on a busy machine that takes most of a minute, so only a hang may reach the limit.
TEST(PublishWholeSamples, APressureFlutteringAcrossAByteOfItsCountIsNeverTorn) {
  const auto records = publish("", "36000", "flutter", 170.0);
  ASSERT_GT(records.size(), 60000u);
  std::map<double, int> pressures;
  for (const auto& record : records) {
    ASSERT_EQ(record["sensors"]["bme280"], "ok") << record.dump();
    pressures[record["pressure_hpa"].get<double>()]++;
  }
  std::vector<double> seen;
  for (const auto& [pressure, count] : pressures) seen.push_back(pressure);
  ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(pressures);
  EXPECT_NEAR(seen[0], 1003.98, 0.02);
  EXPECT_NEAR(seen[1], 1004.58, 0.02);
}

}  // namespace
