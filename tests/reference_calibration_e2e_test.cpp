// Calibration from a reference thermometer on the broker: a real Mosquitto holds another
// thermometer's retained state (the room's steady 21.0 °C), and a board that was never calibrated
// converges on the room within an hour of board time, saves its fit and tells its quality.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calibration_file.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "voc_runs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ReferenceCalibration, ConvergesFromNothingWithinAnHourAndSavesTheFit) {
  std::string pattern = testing::TempDir() + "reference_e2e_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const std::string calibration = (folder / "calibration").string();

  test::MosquittoBroker broker;
  test::MqttSubscriber thermometer(broker.port(), "room/#");
  // A Zigbee thermometer's state, as its bridge keeps it retained.
  thermometer.Publish("room/thermometer", R"({"temperature": 21.0, "humidity": 50, "battery": 97})", true);

  const test::Run run = test::run_publisher_to_file(
      {{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_SCENE", "steady"},
       {"ENVMON_SIM_STOP_AFTER", "7200"}},
      {"--mqtt", broker.url(), "--node", "hall", "--json", "--interval", "60", "--calibration",
       calibration, "--reference-topic", "room/thermometer", "--reference-template",
       "{{ value_json.temperature }}"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<json> records = test::records_of(run);
  ASSERT_GT(records.size(), 10000u);

  // From the first sample of the reference on: uncompensated until the fit rests on enough
  // samples, then the room's 21.0 °C.
  std::optional<double> first_sample_s;
  double worst_after_an_hour = 0;
  size_t after_an_hour = 0;
  for (const json& record : records) {
    const double t = test::board_seconds_of(record);
    if (!first_sample_s && !record["calibration_error_c"].is_null()) first_sample_s = t;
    if (!first_sample_s || t < *first_sample_s + 3600.0) continue;
    EXPECT_EQ(record["temperature_compensated"], true) << record.dump();
    worst_after_an_hour = std::max(worst_after_an_hour, std::abs(record["temperature_c"].get<double>() - 21.0));
    ++after_an_hour;
  }
  ASSERT_TRUE(first_sample_s) << "no reference sample";
  std::printf("first sample at %.0f s; an hour after it %zu records within %.3f °C\n", *first_sample_s,
              after_an_hour, worst_after_an_hour);
  EXPECT_GT(after_an_hour, 1000u);
  EXPECT_LE(worst_after_an_hour, 0.5);
  // Uncalibrated the board read well above the room.
  EXPECT_GT(records.front()["temperature_c"].get<double>(), 26.0);
  EXPECT_LT(records.back()["calibration_error_c"].get<double>(), 0.5);

  std::ifstream in(calibration);
  const json saved = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_NEAR(saved["temperature"]["k"].get<double>(), 0.25, 0.02) << saved.dump();
  fs::remove_all(folder);
}

}  // namespace
