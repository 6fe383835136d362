// States every --interval seconds through a real Mosquitto, checked against every cycle's records
// of the same run (its JSON lines beside the broker): each the mean of its interval's real values,
// the heading's on the circle, with each chip's worst state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "publisher_process.h"
#include "run_publisher.h"

namespace {

using nlohmann::json;

constexpr const char* kStateTopic = "envmon/hall/state";

// The board turning slowly, its heading across south in the first minute (the console's yaw, of a
// board without hard or soft iron); the TSL2591 failing now and then.
std::map<std::string, std::string> board() {
  return {{"ENVMON_SIM_CLOCK", "virtual"},
          {"ENVMON_SIM_SCENE", "turntable"},
          {"ENVMON_SIM_MAG_OFFSET", "0,0,0"},
          {"ENVMON_SIM_MAG_SOFT", "1,1,1,0,0,0"},
          {"ENVMON_SIM_SEED", "7"},
          {"ENVMON_SIM_STOP_AFTER", "120"},
          {"ENVMON_SIM_FAULTS", "0x29:fail/40"}};
}

std::vector<json> records_of(const std::string& text) {
  std::vector<json> records;
  for (const std::string& line : test::lines_of(text)) records.push_back(json::parse(line));
  return records;
}

// The readings of a record, with the largest difference a mean rounded as the state rounds it may
// show: half the last decimal, two decimals at least.
struct Averaged {
  const char* key;
  double tolerance;
  bool per_axis = false;
};
const std::vector<Averaged> kAveraged = {
    {"pressure_hpa", 0.005},   {"temperature_c", 0.005}, {"humidity_pct", 0.005},
    {"dew_point_c", 0.005},    {"illuminance_lx", 0.005}, {"uv_count", 0.005},
    {"uv_index", 0.005},       {"voc_raw", 0.005},        {"voc_index", 0.005},
    {"roll_deg", 0.005},       {"pitch_deg", 0.005},      {"yaw_deg", 0.005},
    {"acceleration_g", 5e-6, true}, {"rotation_dps", 0.005, true}, {"magnetic_ut", 0.005, true}};

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The mean of the real values of `key` (element `axis` of an array) over `group`; NaN when none.
double mean_of(const std::vector<json>& group, const std::string& key, int axis) {
  double sum = 0.0, sin_sum = 0.0;
  int count = 0;
  for (const json& record : group) {
    const json& value = axis < 0 ? record[key] : (record[key].is_null() ? record[key] : record[key][axis]);
    if (value.is_null()) continue;
    sum += key == "yaw_deg" ? std::cos(radians(value.get<double>())) : value.get<double>();
    sin_sum += std::sin(radians(value.get<double>()));
    ++count;
  }
  if (count == 0) return std::nan("");
  return key == "yaw_deg" ? std::atan2(sin_sum, sum) * 180.0 / std::numbers::pi : sum / count;
}

// The differences between a state and what its group of records gives, one line each.
std::vector<std::string> differences(const json& state, const std::vector<json>& group) {
  std::vector<std::string> found;
  const auto tell = [&](const std::string& what) { found.push_back("seq " + state["seq"].dump() + ": " + what); };
  if (state["cycles"] != group.size()) tell("cycles " + state["cycles"].dump());
  if (state["time"] != group.back()["time"]) tell("time " + state["time"].dump());
  for (const Averaged& averaged : kAveraged) {
    const std::string key = averaged.key;
    const double tolerance = averaged.tolerance;
    for (int axis = averaged.per_axis ? 0 : -1; axis < (averaged.per_axis ? 3 : 0); ++axis) {
      const double expected = mean_of(group, key, axis);
      const json& got = axis < 0 ? state[key] : (state[key].is_null() ? state[key] : state[key][axis]);
      std::string name = key;
      if (axis >= 0) name.append(1, '[').append(std::to_string(axis)).append(1, ']');
      if (std::isnan(expected) != got.is_null()) {
        tell(name + " is " + got.dump() + " for a mean of " + std::to_string(expected));
        continue;
      }
      if (got.is_null()) continue;
      double difference = got.get<double>() - expected;
      if (key == "yaw_deg") difference = std::remainder(difference, 360.0);
      if (std::abs(difference) > tolerance + 1e-9) tell(name + " " + got.dump() + ", mean " + std::to_string(expected));
    }
  }
  for (const auto& [chip, word] : state["sensors"].items()) {
    std::string worst = "ok";
    for (const json& record : group)
      if (record["sensors"][chip] != "ok") worst = record["sensors"][chip];
    if (word != worst) tell(chip + " " + word.dump() + ", worst " + worst);
  }
  return found;
}

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

TEST(PublishAverage, EachStateIsTheMeanOfItsIntervalsRecords) {
  // One run: the states to the broker, and beside them every cycle's record as a JSON line.
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), "#");
  test::PublishOptions both;
  both.arguments = {"--mqtt", broker.url(), "--node", "hall", "--interval", "10", "--json"};
  const test::Run run = test::run_publisher(board(), both);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<json> records = records_of(run.out);
  // A message of the test's own back from the broker: every state came before it.
  const std::string fence = "test/fence/" + std::to_string(getpid());
  subscriber.Publish(fence, "done");
  ASSERT_TRUE(subscriber.WaitForCount(fence, 1));
  std::vector<json> states;
  for (const std::string& payload : subscriber.payloads(kStateTopic)) states.push_back(json::parse(payload));
  ASSERT_EQ(states.size(), 12u);  // at 0 s, then every 10 s of the 120, the last interval unfinished

  // Each state stands for the records since the one before it, up to its own time.
  std::size_t next = 0;
  std::size_t across_south = 0;
  std::size_t with_failing_light = 0;
  for (const json& state : states) {
    std::vector<json> group;
    while (next < records.size() && records[next]["time"].get<std::string>() <= state["time"].get<std::string>())
      group.push_back(records[next++]);
    ASSERT_FALSE(group.empty()) << state;
    EXPECT_EQ(differences(state, group), std::vector<std::string>{});
    bool east_of_south = false, west_of_south = false;
    for (const json& record : group) {
      if (record["yaw_deg"].is_null()) continue;
      east_of_south = east_of_south || record["yaw_deg"] > 170.0;
      west_of_south = west_of_south || record["yaw_deg"] < -170.0;
    }
    across_south += east_of_south && west_of_south;
    with_failing_light += state["sensors"]["tsl2591"] == "failing";
  }
  // Every record was in one state but those of the unfinished interval, and the run had what the
  // means are there for.
  EXPECT_LT(records.size() - next, 18u);
  EXPECT_GE(across_south, 1u);
  EXPECT_GE(with_failing_light, 1u);
  EXPECT_EQ(states.front()["cycles"], 1);
  EXPECT_TRUE(states.front()["yaw_deg"].is_null());  // the first cycle's rings are filling
}

// Warm-up counts cycles, not states: with a state a minute, the second one's averages are over
// some hundred cycles and the VOC index past its blackout, whatever the states' count.
TEST(PublishAverage, AMinutesStateIsWarmFromTheSecond) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), "#");
  auto settings = board();
  settings["ENVMON_SIM_STOP_AFTER"] = "430";
  settings.erase("ENVMON_SIM_FAULTS");
  test::PublisherProcess publisher(settings, {"--mqtt", broker.url(), "--node", "hall", "--interval", "60"});
  ASSERT_TRUE(exited_with(publisher.Wait(), 0)) << publisher.err();
  const std::string fence = "test/fence/" + std::to_string(getpid());
  subscriber.Publish(fence, "done");
  ASSERT_TRUE(subscriber.WaitForCount(fence, 1));
  std::vector<json> states;
  for (const std::string& payload : subscriber.payloads(kStateTopic)) states.push_back(json::parse(payload));
  ASSERT_EQ(states.size(), 8u);  // at 0 s, then every minute of the seven
  EXPECT_TRUE(states[0]["warming_up"].get<bool>());
  for (std::size_t i = 1; i < states.size(); ++i) {
    EXPECT_FALSE(states[i]["warming_up"].get<bool>()) << states[i];
    EXPECT_FALSE(states[i]["acceleration_g"].is_null()) << states[i];
    EXPECT_FALSE(states[i]["voc_index"].is_null()) << states[i];
  }
}

}  // namespace
