// envmon-publish-sim against a real Mosquitto while Home Assistant's status topic is flooded with
// "online": the publisher's memory stays where it was before the flood, and every state is
// delivered or counted in "dropped" (the states dropped since the start, on each later state).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "publisher_process.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStateTopic = "envmon/hall/state";
constexpr const char* kHomeAssistantStatus = "homeassistant/status";
constexpr const char* kFloodEnd = "test/flood-end";
constexpr int kOnlines = 100000;
constexpr long kMemoryMarginKb = 2048;
// Only a hang takes this long.
constexpr auto kHangLimit = 120s;

// A field of /proc/PID/status in kB ("VmHWM": the peak resident memory so far).
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

std::map<std::string, std::string> Board() {
  // Under AddressSanitizer freed memory is held back for a while to catch its use: memory that a
  // flood churns through would count as kept.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  return {{"ENVMON_SIM_CLOCK", "virtual"},
          {"ENVMON_SIM_SCENE", "room"},
          {"ENVMON_SIM_SEED", "7"},
          {"ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                               ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
}

TEST(PublishMqttFlood, AHundredThousandOnlinesLeaveMemoryAndStatesAlone) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), kStateTopic);
  test::PublisherProcess publisher(Board(), {"--mqtt", broker.url(), "--node", "hall", "--interval", "60"});
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 20, kHangLimit)) << publisher.err();
  const long quiet_kb = StatusKb(publisher.pid(), "VmHWM");

  // The broker passes on one client's messages in order: once the mark after the flood is back,
  // the whole flood has gone out to the publisher.
  test::MqttSubscriber home_assistant(broker.port(), kFloodEnd);
  for (int online = 0; online < kOnlines; ++online) home_assistant.Publish(kHomeAssistantStatus, "online");
  home_assistant.Publish(kFloodEnd, "");
  ASSERT_TRUE(home_assistant.WaitForCount(kFloodEnd, 1, kHangLimit));
  // The publisher has read the flood once states made after it arrive.
  const std::size_t after_flood = subscriber.payloads(kStateTopic).size() + 20;
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, after_flood, kHangLimit)) << publisher.err();
  const long flooded_kb = StatusKb(publisher.pid(), "VmHWM");
  EXPECT_LE(flooded_kb - quiet_kb, kMemoryMarginKb) << "peak resident memory " << quiet_kb << " kB before, "
                                                    << flooded_kb << " kB after";

  publisher.Signal(SIGINT);
  const std::optional<int> status = publisher.Wait(kHangLimit);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << publisher.err();
  // Every state reached the broker before the publisher ended; it passes the last on soon after.
  std::string counts;
  EXPECT_TRUE(subscriber.WaitFor(
      [&](const std::vector<test::Received>& messages) {
        std::set<long> seen;
        long dropped = 0;
        long last = 0;
        for (const test::Received& message : messages) {
          const nlohmann::json state = nlohmann::json::parse(message.payload);
          seen.insert(state.at("seq").get<long>());
          last = std::max(last, state.at("seq").get<long>());
          dropped = std::max(dropped, state.value("dropped", 0L));
        }
        counts = std::to_string(seen.size()) + " states received, " + std::to_string(dropped) +
                 " counted as dropped, the last seq " + std::to_string(last);
        return static_cast<long>(seen.size()) + dropped == last;
      },
      kHangLimit))
      << counts;
}

}  // namespace
