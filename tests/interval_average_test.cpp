// The state of an interval from its cycles' records: means of the real values, angles on the
// circle, each chip's worst state.
#include "interval_average.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "typical_reading.h"

namespace publisher {
namespace {

// A cycle's record with the given yaw and temperature (null: the chip failed), the other readings
// typical.
struct Cycle {
  std::optional<double> temperature_c;
  std::optional<double> yaw_deg;
  // Left value-initialised, the chips read as "ok" in the state, as the bme280 checks below
  // expect.
  ChipStates chips{};
  bool warming_up = false;
};

// The nulls and values are written into the finished record, over the typical ones that MakeRecord
// put there, so a cycle can lack its temperature and still have a yaw.
Record RecordOf(const Cycle& cycle, uint64_t seq) {
  Reading reading = test::typical_reading();
  reading.seq = seq;
  // Each seq moves the time on by 590 ms, so seq 3 lies 1.77 s after the typical reading; a
  // state's time then tells which cycle it was taken from.
  reading.time_ns += seq * 590'000'000ull;
  reading.chips = cycle.chips;
  reading.voc_warming_up = cycle.warming_up;
  Record record = MakeRecord(reading);
  record["temperature_c"] = cycle.temperature_c ? Record(*cycle.temperature_c) : Record();
  record["yaw_deg"] = cycle.yaw_deg ? Record(*cycle.yaw_deg) : Record();
  return record;
}

Record StateOf(const std::vector<Cycle>& cycles) {
  IntervalAverage average;
  uint64_t seq = 0;
  // The pre-increment numbers the cycles from 1, so the last seq equals the number of cycles.
  for (const Cycle& cycle : cycles) average.Add(RecordOf(cycle, ++seq), cycle.chips);
  return average.Take();
}

struct MeanCase {
  const char* name;
  std::vector<std::optional<double>> values;
  std::optional<double> mean;  // none: null
};

TEST(IntervalAverage, ScalarsAreTheMeanOfTheRealValues) {
  // "three" sums to 67, and 67 / 3 = 22.333 is rounded to 22.33. "NullsSkipped" divides 41 by the
  // two real values; nulls counted as zeros would give 10.25. In "Rounded", 60.009 / 3 = 20.003
  // becomes 20.0.
  const std::vector<MeanCase> cases = {
      {"one", {21.5}, 21.5},
      {"three", {21.0, 22.0, 24.0}, 22.33},
      {"NullsSkipped", {std::nullopt, 20.0, std::nullopt, 21.0}, 20.5},
      {"NoneReal", {std::nullopt, std::nullopt}, std::nullopt},
      {"Rounded", {20.004, 20.005, 20.0}, 20.0},
  };
  for (const MeanCase& one : cases) {
    std::vector<Cycle> cycles;
    for (const auto& value : one.values) cycles.push_back({.temperature_c = value, .yaw_deg = 0.0});
    const Record state = StateOf(cycles);
    EXPECT_EQ(state["temperature_c"], one.mean ? Record(*one.mean) : Record()) << one.name;
  }
}

TEST(IntervalAverage, AnglesAverageOnTheCircle) {
  // A plain mean would put 179 and -179 at 0, the opposite direction, and "NearSouth" at 60.
  const std::vector<MeanCase> cases = {
      {"AcrossPlusMinus180", {179.0, -179.0}, 180.0},
      {"AcrossZero", {10.0, -10.0}, 0.0},
      {"NearSouth", {-170.0, 170.0, 180.0}, 180.0},
      {"Quarter", {0.0, 90.0}, 45.0},
      {"NullsSkipped", {std::nullopt, -179.5, 179.5, std::nullopt}, 180.0},
      {"NoneReal", {std::nullopt}, std::nullopt},
  };
  for (const MeanCase& one : cases) {
    std::vector<Cycle> cycles;
    for (const auto& value : one.values) cycles.push_back({.temperature_c = 21.0, .yaw_deg = value});
    // The yaw is copied out, because the state it belongs to is a temporary that ends with this
    // statement.
    const Record yaw = StateOf(cycles)["yaw_deg"];
    // An empty mean must not be dereferenced in the comparison below, so the null case ends here.
    if (!one.mean) {
      EXPECT_TRUE(yaw.is_null()) << one.name;
      continue;
    }
    ASSERT_TRUE(yaw.is_number()) << one.name;
    // 180 and -180 are one direction.
    EXPECT_NEAR(std::remainder(yaw.get<double>() - *one.mean, 360.0), 0.0, 1e-9) << one.name << ": " << yaw;
  }
}

TEST(IntervalAverage, AxesAreMeanedEachAndNullWhenTheirChipFailedThroughout) {
  IntervalAverage average;
  Record first = RecordOf({21.0, 0.0}, 1), second = RecordOf({21.0, 0.0}, 2), third = RecordOf({21.0, 0.0}, 3);
  first["acceleration_g"] = Record::parse("[0.1,-0.2,1.0]");
  second["acceleration_g"] = Record();
  third["acceleration_g"] = Record::parse("[0.00002,-0.1,0.99999]");
  for (const Record& record : {first, second, third}) average.Add(record, ChipStates{});
  // The null cycle is left out, so each axis is divided by two: x is 0.10002 / 2 = 0.05001 and y
  // is -0.3 / 2 = -0.15. The mean of z, 0.999995, sits on the edge between two roundings and is
  // expected as the lower one.
  EXPECT_EQ(average.Take()["acceleration_g"], Record::parse("[0.05001,-0.15,0.99999]"));  // five decimals
  // The same object goes on after Take(), so axes left over from the first interval would show
  // here as numbers.
  Record failed = RecordOf({21.0, 0.0}, 4);
  failed["acceleration_g"] = Record();
  average.Add(failed, ChipStates{});
  EXPECT_TRUE(average.Take()["acceleration_g"].is_null());
}

TEST(IntervalAverage, EachChipHasItsWorstStateAndTheStateTheLastCyclesRest) {
  ChipStates light_failing{};
  light_failing[DEV_CHIP_TSL2591] = ChipState::kFailing;
  // The failure is in the middle cycle: a state that took the chips from the first or the last
  // cycle would miss it. The warm-up flag goes the other way, true twice and false at the end.
  const Record state = StateOf({{21.0, 0.0, {}, true}, {21.0, 0.0, light_failing, true}, {21.0, 0.0, {}, false}});
  EXPECT_EQ(state["sensors"]["tsl2591"], "failing");
  EXPECT_EQ(state["sensors"]["bme280"], "ok");
  EXPECT_EQ(state["seq"], 3);
  EXPECT_EQ(state["cycles"], 3);
  EXPECT_EQ(state["time"], RecordOf({}, 3)["time"]);
  EXPECT_EQ(state["warming_up"], false);
  // The record's keys, with the cycles after the seq.
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  std::vector<std::string> expected;
  const Record record = RecordOf({}, 1);
  for (const auto& [key, value] : record.items()) {
    expected.push_back(key);
    // The keys are compared as ordered lists, so a key that is added, lost or moved fails the
    // test.
    if (key == "seq") expected.push_back("cycles");
  }
  EXPECT_EQ(keys, expected);
}

TEST(IntervalAverage, TakeStartsTheNextIntervalEmpty) {
  IntervalAverage average;
  ChipStates failing{};
  failing[DEV_CHIP_BME280] = ChipState::kFailing;
  average.Add(RecordOf({30.0, 90.0, failing}, 1), failing);
  // The result is dropped; the call is here to end the first interval. Left in, that interval
  // would make the temperature 25.0, the cycles 2 and the bme280 "failing".
  average.Take();
  average.Add(RecordOf({20.0, -90.0}, 2), ChipStates{});
  const Record state = average.Take();
  EXPECT_EQ(state["cycles"], 1);
  EXPECT_EQ(state["temperature_c"], 20.0);
  EXPECT_EQ(state["yaw_deg"], -90.0);
  EXPECT_EQ(state["sensors"]["bme280"], "ok");
}

}  // namespace
}  // namespace publisher
