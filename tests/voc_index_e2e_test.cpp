// The VOC index in envmon-publish-sim's records on the virtual clock: null while the interval is
// measured and the blackout runs, then following the scene's VOCs; the SGP40 measuring with the
// BME280's humidity and temperature.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "SGP40.h"
#include "fixture_files.h"
#include "run_publisher.h"
#include "scene.h"
#include "test_names.h"
#include "voc_runs.h"

namespace {

using nlohmann::json;

constexpr const char* kAllAnswer =
    "envmon-publish-sim: sensors answering: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916\n";

// The median of the first ten periods between records, one record per cycle, in ms.
int64_t median_period_ms(const std::vector<json>& records) {
  std::vector<double> periods;
  for (size_t i = 1; i <= 10; ++i)
    periods.push_back(test::board_seconds_of(records[i]) - test::board_seconds_of(records[i - 1]));
  std::sort(periods.begin(), periods.end());
  return std::llround((periods[4] + periods[5]) / 2.0 * 100.0) * 10;
}

TEST(VocIndexRecords, NullWhileWarmingUpThenUpWhenTheRoomsVocsRise) {
  const auto run = test::run_publisher_to_file(test::voc_board("room", "10800"));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, kAllAnswer);
  const auto records = test::records_of(run);
  ASSERT_GT(records.size(), 15000u);
  EXPECT_EQ(median_period_ms(records), test::kSimCyclePeriodMs);

  const size_t first = test::first_index_at(records);
  ASSERT_EQ(first, test::kRecordsBeforeTheIndex);
  for (size_t i = 0; i < first; ++i) ASSERT_TRUE(records[i]["warming_up"].get<bool>()) << i;
  // A fresh learning judges its first sample against a mean of 0: the lowest index.
  EXPECT_EQ(records[first]["voc_index"], 1);
  EXPECT_FALSE(records[first]["warming_up"].get<bool>());

  // Once the first hour's fast learning is over, the index stands high while the scene's swell of
  // VOCs does and near 100 between swells.
  const auto scene = sim::make_scene("room", test::kVocBoardSeed);
  double high_sum = 0, low_sum = 0;
  int high = 0, low = 0;
  for (size_t i = first; i < records.size(); ++i) {
    ASSERT_TRUE(records[i]["voc_index"].is_number()) << i;
    const double t = test::board_seconds_of(records[i]);
    if (t < 3600.0) continue;
    const double voc_ppb = scene->at(t).voc_ppb;
    const int index = records[i]["voc_index"].get<int>();
    if (voc_ppb > 165.0) high_sum += index, ++high;
    if (voc_ppb < 125.0) low_sum += index, ++low;
  }
  ASSERT_GT(high, 100);
  ASSERT_GT(low, 100);
  EXPECT_GT(high_sum / high, 150.0);
  EXPECT_NEAR(low_sum / low, 100.0, 15.0);
}

TEST(VocIndexRecords, ACycleWithoutAnSgp40SampleHasNoIndexAndDelaysTheBlackout) {
  const auto run = test::run_publisher(test::voc_board("room", "300", "0x59:fail/7"));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto records = test::records_of(run);
  const auto failing = [&](size_t i) { return records[i]["sensors"]["sgp40"] == "failing"; };
  // The interval is the cycles' period, whatever the SGP40 did; the blackout counts samples. A
  // sample missed in the record where the index would have come delays it too.
  size_t samples_missed = 0;
  for (size_t i = 10; i < records.size() && samples_missed + test::kRecordsBeforeTheIndex >= i; ++i)
    if (failing(i)) ++samples_missed;
  ASSERT_GT(samples_missed, 0u);
  const size_t first = test::first_index_at(records);
  EXPECT_EQ(first, test::kRecordsBeforeTheIndex + samples_missed);
  size_t failing_after = 0;
  for (size_t i = first; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["voc_index"].is_null(), failing(i)) << "record " << i;
    EXPECT_FALSE(records[i]["warming_up"].get<bool>()) << "record " << i;
    if (failing(i)) ++failing_after;
  }
  EXPECT_GT(failing_after, 0u);
}

// The parameter bytes of every measure command sent to the SGP40, in order.
std::vector<std::vector<int>> measure_words(const std::string& trace_path) {
  std::ifstream trace(trace_path);
  std::vector<std::vector<int>> frames;
  for (std::string line; std::getline(trace, line);) {
    const size_t at = line.find(" 0x59 w 26 0f ");
    if (at == std::string::npos) continue;
    std::vector<int> bytes(6, -1);
    const char* words = line.c_str() + at + 14;
    std::sscanf(words, "%x %x %x %x %x %x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                &bytes[5]);
    frames.push_back(bytes);
  }
  return frames;
}

struct CompensationCase {
  const char* name;
  const char* faults;
  bool bme280_answers;  // in some cycles
  bool bme280_fails;    // in some cycles
};

class VocCompensation : public testing::TestWithParam<CompensationCase> {};

// The record holds the BME280's values to two decimals: 0.005 %RH is 3.3 humidity ticks, 0.005
// degrees C is 1.9 temperature ticks (0 to 100 %RH and -45 to 130 degrees C span 65535 ticks),
// and the words are rounded to the nearest tick.
TEST_P(VocCompensation, WordsCarryTheBme280sAirOrTheDefaults) {
  test::FixtureFile trace("");
  const auto run =
      test::run_publisher(test::voc_board("room", "60", GetParam().faults, trace.path()));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto records = test::records_of(run);
  const auto frames = measure_words(trace.path());
  ASSERT_EQ(frames.size(), records.size());
  int derived = 0, defaults = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& words = frames[i];
    if (records[i]["sensors"]["bme280"] != "ok") {
      // 50 %RH and 25 degrees C, each with its CRC.
      EXPECT_EQ(words, (std::vector<int>{0x80, 0x00, 0xa2, 0x66, 0x66, 0x93})) << "cycle " << i;
      ++defaults;
      continue;
    }
    const double rh = records[i]["humidity_pct"].get<double>();
    const double t = records[i]["temperature_c"].get<double>();
    EXPECT_NEAR(words[0] << 8 | words[1], rh * 65535.0 / 100.0, 3.9) << "cycle " << i;
    EXPECT_NEAR(words[3] << 8 | words[4], (t + 45.0) * 65535.0 / 175.0, 2.5) << "cycle " << i;
    EXPECT_EQ(words[2], crc_value(static_cast<uint8_t>(words[0]), static_cast<uint8_t>(words[1])));
    EXPECT_EQ(words[5], crc_value(static_cast<uint8_t>(words[3]), static_cast<uint8_t>(words[4])));
    ++derived;
  }
  EXPECT_EQ(derived > 0, GetParam().bme280_answers);
  EXPECT_EQ(defaults > 0, GetParam().bme280_fails);
}

INSTANTIATE_TEST_SUITE_P(Bme280, VocCompensation,
                         testing::Values(CompensationCase{"Answers", "", true, false},
                                         CompensationCase{"Absent", "0x76:absent", false, true},
                                         CompensationCase{"FailsNowAndThen", "0x76:fail/17", true,
                                                          true}),
                         [](const auto& info) { return test::readable_name(info.param.name); });

}  // namespace
