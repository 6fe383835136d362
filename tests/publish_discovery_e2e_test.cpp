// envmon-publish-sim and Home Assistant's side of a real Mosquitto on loopback: the configs as they
// arrive keep Home Assistant's rules and render the states of the same run, the problem sensors
// follow a planted fault, the configs an earlier version left are cleared, and --remove-discovery
// leaves nothing of the node behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "discovery_expectations.h"
#include "fixture_files.h"
#include "home_assistant_rules.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "publisher_process.h"
#include "run_publisher.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kStateTopic = "envmon/hall/state";
constexpr const char* kStatusTopic = "envmon/hall/status";
constexpr const char* kNodeConfigs = "homeassistant/+/hall/+/config";
// 25 readings and axes, dropped; 6 chips, warming up
constexpr std::size_t kConfigCount = 33;

std::map<std::string, std::string> board(const std::string& stop_after = "",
                                         const std::string& faults = "") {
  std::map<std::string, std::string> settings{{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_SEED", "7"}};
  if (!stop_after.empty()) settings["ENVMON_SIM_STOP_AFTER"] = stop_after;
  if (!faults.empty()) settings["ENVMON_SIM_FAULTS"] = faults;
  return settings;
}

std::vector<std::string> to(const test::MosquittoBroker& broker, std::vector<std::string> more = {}) {
  std::vector<std::string> arguments{"--mqtt", broker.url(), "--node", "hall"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool matches(const std::string& filter, const std::string& topic) {
  std::vector<std::string> filter_levels, topic_levels;
  for (auto [text, levels] : {std::pair{filter, &filter_levels}, std::pair{topic, &topic_levels}}) {
    std::size_t start = 0;
    for (std::size_t slash; (slash = text.find('/', start)) != std::string::npos; start = slash + 1)
      levels->push_back(text.substr(start, slash - start));
    levels->push_back(text.substr(start));
  }
  if (filter_levels.size() != topic_levels.size()) return false;
  for (std::size_t i = 0; i < filter_levels.size(); ++i)
    if (filter_levels[i] != "+" && filter_levels[i] != topic_levels[i]) return false;
  return true;
}

// True once a message `subscriber` (subscribed to "#") sends itself has come back: everything the
// broker had for it before has arrived (the broker delivers in order).
bool fenced(test::MqttSubscriber& subscriber) {
  static int fences = 0;
  const std::string fence = "test/fence/" + std::to_string(getpid()) + "/" + std::to_string(++fences);
  subscriber.Publish(fence, "done");
  return subscriber.WaitFor([&](const std::vector<test::Received>& messages) {
    for (const auto& message : messages)
      if (message.topic == fence) return true;
    return false;
  });
}

// What the broker holds retained, by topic: everything a new subscriber is handed before a message
// it sends itself comes back (the broker delivers in order).
std::map<std::string, std::string> retained_on(const test::MosquittoBroker& broker) {
  test::MqttSubscriber subscriber(broker.port(), "#");
  EXPECT_TRUE(fenced(subscriber)) << "the fence did not come back";
  std::map<std::string, std::string> retained;
  for (const test::Received& message : subscriber.messages())
    if (message.retained) retained[message.topic] = message.payload;
  return retained;
}

std::map<std::string, std::string> node_configs(const std::map<std::string, std::string>& retained) {
  std::map<std::string, std::string> configs;
  for (const auto& [topic, payload] : retained)
    if (matches(kNodeConfigs, topic)) configs[topic] = payload;
  return configs;
}

// A publisher run of `stop_after` board seconds to the broker, to its end.
void publish_once(const test::MosquittoBroker& broker, const std::string& stop_after,
                  const std::vector<std::string>& more = {}, const std::string& faults = "") {
  test::PublisherProcess publisher(board(stop_after, faults), to(broker, more));
  ASSERT_TRUE(exited_with(publisher.Wait(), 0)) << publisher.err();
}

// The TSL2591 fails every 40th transfer: some cycles it is "failing", the next "ok" again; the
// BME280's data register does not answer for the first 20 s, then does.
TEST(PublishDiscovery, ConfigsKeepHomeAssistantsRulesAndRenderTheStatesOfTheRun) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), "#");
  publish_once(broker, "60", {"--interval", "0"}, "0x29:fail/40,0x76@0xf7:fail/1/until=20");
  const std::map<std::string, std::string> configs = node_configs(retained_on(broker));
  ASSERT_EQ(configs.size(), kConfigCount);
  ASSERT_TRUE(fenced(subscriber));
  const std::vector<std::string> states = subscriber.payloads(kStateTopic);
  ASSERT_GT(states.size(), 90u);  // 60 s of 0.59 s cycles, every one sent
  ASSERT_EQ(json::parse(states.back())["seq"], states.size());

  std::vector<test::ExpectedRendering> renderings;
  std::map<std::string, std::set<std::string>> light_problem;  // the TSL2591's state -> what it rendered
  for (const auto& [topic, payload] : configs) {
    const json config = json::parse(payload);
    EXPECT_EQ(test::HomeAssistantRuleBreaks(topic, config), std::vector<std::string>{}) << topic;
    EXPECT_EQ(config["expire_after"], 2) << topic;  // three cycles of 0.59 s, rounded up
    for (const std::string& state : states) {
      for (const test::ExpectedRendering& one : test::ExpectedRenderings(topic, config, json::parse(state)))
        renderings.push_back(one);
    }
  }
  EXPECT_EQ(test::RenderingMismatches(renderings), std::vector<std::string>{});

  // The fault came and went: the problem sensor was on and off again within the run.
  std::set<std::string> words;
  for (const std::string& state : states) words.insert(json::parse(state)["sensors"]["tsl2591"].get<std::string>());
  EXPECT_EQ(words, (std::set<std::string>{"ok", "failing"}));
  // The BME280's problem sensor is on from the start, and off from its recovery on.
  std::vector<std::string> bme280;
  for (const std::string& state : states) {
    const std::string word = json::parse(state)["sensors"]["bme280"];
    if (bme280.empty() || bme280.back() != word) bme280.push_back(word);
  }
  EXPECT_EQ(bme280, (std::vector<std::string>{"failing", "ok"}));
}

TEST(PublishDiscovery, TheDeviceNamesTheBoardsModelFromItsProcessorInformation) {
  test::MosquittoBroker broker;
  const test::FixtureFile cpuinfo("processor\t: 0\nRevision\t: 902120\nModel\t\t: Raspberry Pi Zero 2 W Rev 1.0\n");
  std::map<std::string, std::string> settings = board("5");
  settings["ENVMON_SIM_CPUINFO"] = cpuinfo.path();
  test::PublisherProcess publisher(settings, to(broker));
  ASSERT_TRUE(exited_with(publisher.Wait(), 0)) << publisher.err();
  const std::map<std::string, std::string> configs = node_configs(retained_on(broker));
  ASSERT_EQ(configs.size(), kConfigCount);
  for (const auto& [topic, payload] : configs) {
    EXPECT_EQ(json::parse(payload)["device"]["hw_version"], "Raspberry Pi Zero 2 W Rev 1.0") << topic;
  }
}

std::string host_name() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// The device links the board's page when Home Assistant can reach it: served on every interface,
// by the board's host name; served on loopback alone, not at all.
TEST(PublishDiscovery, TheDeviceLinksThePageItServes) {
  for (const bool everywhere : {true, false}) {
    SCOPED_TRACE(everywhere ? "every interface" : "loopback");
    test::MosquittoBroker broker;
    test::PublisherProcess publisher(board(), to(broker, {"--interval", "600", "--http",
                                                          everywhere ? ":0" : "127.0.0.1:0"}));
    ASSERT_TRUE(publisher.WaitForErr("serving the page on ")) << publisher.err();
    const std::string err = publisher.err();
    const std::size_t at = err.find("serving the page on http://");
    ASSERT_NE(at, std::string::npos) << err;
    const std::size_t port_at = err.find(':', at + 27) + 1;
    const std::string port = err.substr(port_at, err.find('/', port_at) - port_at);
    test::MqttSubscriber home_assistant(broker.port(), "homeassistant/#");
    ASSERT_TRUE(home_assistant.WaitFor([](const auto& messages) { return messages.size() >= kConfigCount; }));
    for (const test::Received& config : home_assistant.messages()) {
      const json device = json::parse(config.payload)["device"];
      if (everywhere) {
        EXPECT_EQ(device["configuration_url"], "http://" + host_name() + ":" + port + "/") << config.topic;
      } else {
        EXPECT_FALSE(device.contains("configuration_url")) << config.topic;
      }
    }
    publisher.Signal(SIGINT);
    EXPECT_TRUE(exited_with(publisher.Wait(), 0));
  }
}

// What an earlier version left: a key this one no longer has, under either component.
const std::map<std::string, std::string> kGhosts = {
    {"homeassistant/sensor/hall/lux/config", R"({"name":"Lux"})"},
    {"homeassistant/binary_sensor/hall/bus_problem/config", R"({"name":"Bus"})"}};
// Another board's config, which is none of this one's business.
constexpr const char* kOtherNodesConfig = "homeassistant/sensor/attic/lux/config";

void plant_ghosts(const test::MosquittoBroker& broker) {
  std::map<std::string, std::string> planted = kGhosts;
  planted[kOtherNodesConfig] = R"({"name":"Lux"})";
  test::MqttSubscriber planter(broker.port(), "homeassistant/#");
  for (const auto& [topic, payload] : planted) planter.Publish(topic, payload, /*retain=*/true);
  // Back from the broker: it has them.
  ASSERT_TRUE(planter.WaitFor([&](const std::vector<test::Received>& messages) {
    std::set<std::string> back;
    for (const auto& message : messages)
      if (planted.contains(message.topic)) back.insert(message.topic);
    return back.size() == planted.size();
  }));
}

TEST(PublishDiscovery, ConfigsOfTheNodeThisVersionNoLongerSendsAreClearedOnConnect) {
  test::MosquittoBroker broker;
  plant_ghosts(broker);
  test::PublisherProcess publisher(board(), to(broker, {"--interval", "600"}));
  test::MqttSubscriber watcher(broker.port(), "homeassistant/#");
  // The ghosts' empty messages, which delete them, come by.
  ASSERT_TRUE(watcher.WaitFor([](const std::vector<test::Received>& messages) {
    std::size_t cleared = 0;
    for (const auto& message : messages) cleared += kGhosts.contains(message.topic) && message.payload.empty();
    return cleared == kGhosts.size();
  })) << publisher.err();
  const std::map<std::string, std::string> retained = retained_on(broker);
  const std::map<std::string, std::string> configs = node_configs(retained);
  EXPECT_EQ(configs.size(), kConfigCount);
  for (const auto& [topic, payload] : kGhosts) EXPECT_FALSE(configs.contains(topic)) << topic;
  EXPECT_TRUE(retained.contains(kOtherNodesConfig));
  publisher.Signal(SIGINT);
  EXPECT_TRUE(exited_with(publisher.Wait(), 0));
}

test::PublishOptions with_arguments(std::vector<std::string> arguments) {
  test::PublishOptions options;
  options.arguments = std::move(arguments);
  return options;
}

TEST(PublishDiscovery, RemoveDiscoveryLeavesNoRetainedConfigNorStatusOfTheNode) {
  test::MosquittoBroker broker;
  publish_once(broker, "5");  // its configs stay, and its status: "offline"
  plant_ghosts(broker);       // as if from an older version
  ASSERT_EQ(node_configs(retained_on(broker)).size(), kConfigCount + kGhosts.size());

  const test::Run removal = test::run_publisher({}, with_arguments(to(broker, {"--remove-discovery"})));
  EXPECT_EQ(removal.exit_status, 0) << removal.err;
  EXPECT_EQ(removal.out, "envmon-publish-sim: removed " + std::to_string(kConfigCount + kGhosts.size()) +
                             " discovery configs and the status of node hall\n");
  const std::map<std::string, std::string> retained = retained_on(broker);
  EXPECT_EQ(node_configs(retained), (std::map<std::string, std::string>{}));
  EXPECT_FALSE(retained.contains(kStatusTopic));
  EXPECT_TRUE(retained.contains(kOtherNodesConfig));

  const test::Run again = test::run_publisher({}, with_arguments(to(broker, {"--remove-discovery"})));
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.out, "envmon-publish-sim: removed 0 discovery configs and the status of node hall\n");
}

TEST(PublishDiscovery, RemoveDiscoveryWithoutABrokerToReachIsOneLineAndStatusOne) {
  const int port = test::FreeLoopbackPort();  // nothing listens there
  const test::Run removal = test::run_publisher(
      {}, with_arguments({"--mqtt", "mqtt://127.0.0.1:" + std::to_string(port), "--node", "hall",
                          "--remove-discovery"}));
  EXPECT_EQ(removal.exit_status, 1);
  EXPECT_EQ(removal.out, "");
  EXPECT_EQ(removal.err, "envmon-publish-sim: --remove-discovery: cannot reach 127.0.0.1:" + std::to_string(port) +
                             " (Connection refused)\n");
}

}  // namespace
