// Calibration from a reference thermometer on the broker, with a real Mosquitto: a board that was
// never calibrated converges on the room that another thermometer's retained state gives, saves
// its fit and tells its quality; what the reference's topic carries that is no temperature is
// refused, said ever more rarely, and harms nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "publisher_process.h"
#include "scene.h"
#include "temp_folder.h"
#include "voc_runs.h"

namespace {

using nlohmann::json;

constexpr const char* kReferenceTopic = "zigbee2mqtt/living_room";
// The fit takes a sample a minute, from the first cycle that has the reference, and gives the room
// once it rests on ten; its error is known from the eleventh on.
constexpr double kFirstErrorAfterS = 10 * 60;

TEST(ReferenceCalibration, ConvergesFromNothingWithinAnHourAndSavesTheFit) {
  const test::TempFolder folder("reference_e2e");
  const std::string calibration = folder / "calibration";
  test::MosquittoBroker broker;
  test::MqttSubscriber thermometer(broker.port(), "zigbee2mqtt/#");
  // A Zigbee thermometer's state as its bridge keeps it retained: the steady room's 21.0 °C.
  thermometer.Publish(kReferenceTopic, R"({"temperature": 21.0, "humidity": 50, "battery": 97})",
                      true);

  const test::Run run = test::run_publisher_to_file(
      {{"ENVMON_SIM_CLOCK", "virtual"},
       {"ENVMON_SIM_SCENE", "steady"},
       {"ENVMON_SIM_STOP_AFTER", "9000"}},
      {"--mqtt", broker.url(), "--node", "hall", "--json", "--calibration", calibration,
       "--reference-topic", kReferenceTopic, "--reference-template",
       "{{ value_json.temperature }}"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<json> records = test::records_of(run);
  ASSERT_GT(records.size(), 10000u);

  // The reference reaches the publisher a moment into the run, a cycle before the first sample.
  const auto first_error = std::find_if(records.begin(), records.end(), [](const json& record) {
    return !record["calibration_error_c"].is_null();
  });
  ASSERT_NE(first_error, records.end()) << "no fit from the reference";
  const double reference_s = test::board_seconds_of(*first_error) - kFirstErrorAfterS;
  // Uncalibrated, the board reads its own warm air.
  EXPECT_GT(records.front()["temperature_c"].get<double>() - 21.0, 5.0);
  EXPECT_EQ(records.front()["temperature_compensated"], false);

  const std::unique_ptr<sim::Scene> room = sim::make_scene("steady", 1);
  double converged_s = reference_s;  // after the last record more than 0.5 °C off
  double after_an_hour_worst_c = 0;  // from an hour after the reference to the end
  const double end_s = test::board_seconds_of(records.back());
  for (const json& record : records) {
    const double t = test::board_seconds_of(record);
    const double error =
        record["temperature_c"].is_null()
            ? INFINITY
            : std::abs(record["temperature_c"].get<double>() - room->at(t).temperature_c);
    if (error > 0.5) converged_s = t;
    if (t > reference_s + 3600) after_an_hour_worst_c = std::max(after_an_hour_worst_c, error);
  }
  std::printf(
      "reference from %.0f s; within 0.5 °C of the room %.0f s of board time later; from an "
      "hour on within %.3f °C; last error %.3f °C; calibration error %.3f °C\n",
      reference_s, converged_s - reference_s, after_an_hour_worst_c,
      std::abs(records.back()["temperature_c"].get<double>() - room->at(end_s).temperature_c),
      records.back()["calibration_error_c"].get<double>());
  EXPECT_LT(converged_s - reference_s, 3600.0);
  EXPECT_GT(end_s - reference_s, 2 * 3600.0) << "too short a run to tell";
  EXPECT_LT(after_an_hour_worst_c, 0.2);
  EXPECT_LT(records.back()["calibration_error_c"].get<double>(), 0.2);
  EXPECT_EQ(records.back()["temperature_compensated"], true);

  // The board's heating as the simulator has it (k 0.25, 0.4 °C of its own parts), in the file.
  std::ifstream file(calibration);
  const json saved = json::parse(file);
  EXPECT_NEAR(saved["temperature"]["k"].get<double>(), 0.25, 0.01) << saved.dump();
  EXPECT_NEAR(saved["temperature"]["offset_c"].get<double>(), -0.4 / 0.75, 0.1) << saved.dump();
}

TEST(ReferenceCalibration, WhatIsNoTemperatureIsRefusedSaidRarelyAndHarmsNothing) {
  test::MosquittoBroker broker;
  test::MqttSubscriber thermometer(broker.port(), "zigbee2mqtt/#");
  // A megabyte on the topic, waiting for the publisher.
  thermometer.Publish(kReferenceTopic, std::string(1 << 20, '7'), true);
  test::PublisherProcess publisher(
      {{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_SCENE", "steady"}},
      {"--mqtt", broker.url(), "--node", "hall", "--reference-topic", kReferenceTopic});
  ASSERT_TRUE(publisher.WaitForErr("is 1048576 bytes long")) << publisher.err();
  for (const char* payload : {"unavailable", "", "{\"temperature\": 21}", "nan", "[[[[[[[[",
                              "\x01\xff", "-500", "1e308", "120"})
    thermometer.Publish(kReferenceTopic, payload);
  ASSERT_TRUE(publisher.WaitForErr("(10 such messages so far)")) << publisher.err();
  publisher.Signal(SIGINT);
  const std::optional<int> status = publisher.Wait();
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << publisher.err();
  const std::string err = publisher.err();
  EXPECT_NE(err.find("envmon-publish-sim: the reference's message on 'zigbee2mqtt/living_room' is "
                     "1048576 bytes long; no temperature from it (1 such message so far)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(
      err.find("envmon-publish-sim: the reference's message on 'zigbee2mqtt/living_room' gives "
               "120 °C, outside a room's -40 to 85 °C; no temperature from it (10 such messages "
               "so far)\n"),
      std::string::npos)
      << err;
  // Nowhere to keep the fit: said once.
  EXPECT_NE(err.find("envmon-publish-sim: no calibration file (--calibration FILE, or the service's "
                     "state directory): the fit from the reference thermometer lasts only this run\n"),
            std::string::npos)
      << err;
  size_t said = 0;
  for (size_t at = 0; (at = err.find("the reference's message", at)) != std::string::npos; ++at)
    ++said;
  EXPECT_EQ(said, 2u) << err;
}

}  // namespace
