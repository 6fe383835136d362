// The MQTT client against a real Mosquitto on loopback: states in order, discovery, a broker that
// comes late, dies, or has no room for everything.
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <thread>

#include "link_proxy.h"
#include "mosquitto_broker.h"
#include "mqtt_client_fixture.h"

namespace publisher {
namespace {

using test::kStateTopic;
using test::kStatusTopic;
using test::SeqsOf;
using test::StateWithSeq;

// OneTo(3) is 1, 2, 3 and OneTo(0) is empty. A negative last would become a huge size, so it must
// not be passed.
std::vector<int> OneTo(int last) {
  std::vector<int> seqs(static_cast<size_t>(last));
  std::iota(seqs.begin(), seqs.end(), 1);
  return seqs;
}

// The client connects as "board"; the test's subscriber as "observer".
const test::Users kObserverOnly = {{"observer", "look"}};
// Tests start a broker with the observer alone and change to this list later. Until then the board
// cannot log in, which gives the subscriber time to be in place before the first state.
const test::Users kObserverAndBoard = {{"observer", "look"}, {"board", "b0ard"}};

test::BrokerOptions WithUsers(const test::Users& users) {
  test::BrokerOptions options;
  options.users = users;
  return options;
}

// The settings are tied to the caller's log. The tests declare the log before the client, so that
// it is destroyed after it.
ClientSettings BoardSettings(const test::MosquittoBroker& broker, test::LogLines& log) {
  ClientSettings settings = test::KitchenSettings(broker.url(), log);
  settings.credentials = {.username = "board", .password = "b0ard"};
  return settings;
}

TEST(MqttClient, StatesArriveInOrderAfterOnline) {
  test::MosquittoBroker broker;
  // Subscribed before the client exists, so that the first "online" is seen as well as the states.
  test::MqttSubscriber subscriber(broker.port(), "envmon/#");
  test::LogLines log;
  Client client(test::KitchenSettings(broker.url(), log));
  for (int seq = 1; seq <= 200; ++seq) client.Publish(StateWithSeq(seq));
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 200));
  // Equality with the full list rules out gaps, repeats and changes of order at once.
  EXPECT_EQ(SeqsOf(subscriber.payloads(kStateTopic)), OneTo(200));
  const std::vector<test::Received> messages = subscriber.messages();
  EXPECT_EQ(messages.front().topic, kStatusTopic);
  EXPECT_EQ(messages.front().payload, "online");
  for (const test::Received& message : messages) {
    if (message.topic == kStateTopic) {
      EXPECT_FALSE(message.retained);
    }
  }
  // One line for the whole run: a reconnection or a refused publish would add another.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"mqtt: connected to 127.0.0.1:" + std::to_string(broker.port())});
}

// The discovery configs a subscriber saw, by topic.
std::vector<test::Received> Configs(const std::vector<test::Received>& messages) {
  std::vector<test::Received> configs;
  for (const test::Received& message : messages) {
    // Both ends of the topic are checked, because homeassistant/status shares the prefix and is
    // not a config.
    if (message.topic.starts_with("homeassistant/") && message.topic.ends_with("/config")) configs.push_back(message);
  }
  return configs;
}

TEST(MqttClient, DiscoveryIsRetainedAndSentAgainWhenHomeAssistantComesOnline) {
  test::MosquittoBroker broker;
  test::MqttSubscriber watcher(broker.port());
  test::LogLines log;
  ClientSettings settings = test::KitchenSettings(broker.url(), log);
  settings.discovery = BuildDiscovery({.discovery_prefix = "homeassistant",
                                       .node = "kitchen",
                                       .state_topic = kStateTopic,
                                       .status_topic = kStatusTopic,
                                       .interval_seconds = 10,
                                       .sw_version = "0.1.0",
                                       .hw_version = std::nullopt,
                                       .configuration_url = std::nullopt});
  // Counted before the settings are moved into the client, after which they can no longer be read.
  const size_t config_count = settings.discovery->configs.size();
  Client client(std::move(settings));
  // The first round must have arrived in full before the second subscriber starts; otherwise some
  // of its configs could come live, without the retained flag.
  ASSERT_TRUE(watcher.WaitFor([&](const auto& messages) { return Configs(messages).size() == config_count; }));

  // Home Assistant starting later finds them retained on the broker.
  test::MqttSubscriber home_assistant(broker.port(), "homeassistant/#");
  ASSERT_TRUE(home_assistant.WaitFor([&](const auto& messages) { return Configs(messages).size() == config_count; }));
  const std::vector<test::Received> retained = Configs(home_assistant.messages());
  for (const test::Received& config : retained) {
    SCOPED_TRACE(config.topic);
    EXPECT_TRUE(config.retained);
    const nlohmann::json payload = nlohmann::json::parse(config.payload);
    for (const char* key : {"name", "unique_id", "state_topic", "value_template", "availability_topic",
                            "expire_after", "device", "origin"}) {
      EXPECT_TRUE(payload.contains(key)) << key;
    }
  }

  // Plays Home Assistant's own announcement. The watcher keeps what it received before, so a
  // second round shows as twice the count.
  home_assistant.Publish("homeassistant/status", "online");
  EXPECT_TRUE(watcher.WaitFor([&](const auto& messages) { return Configs(messages).size() == 2 * config_count; }));
  // Anything else Home Assistant says there is not a reason to send them.
  home_assistant.Publish("homeassistant/status", "offline");
  // This state gives the test something to wait for before it counts the configs again.
  client.Publish(StateWithSeq(1));
  ASSERT_TRUE(watcher.WaitForCount(kStateTopic, 1));
  EXPECT_EQ(Configs(watcher.messages()).size(), 2 * config_count);
}

TEST(MqttClient, StatesQueuedWhileTheBrokerIsAbsentArriveInOrderWhenItStarts) {
  // The port is settled although the broker is not running, so the client can be pointed at it and
  // fail to connect.
  test::MosquittoBroker broker(WithUsers(kObserverOnly), /*start=*/false);
  test::LogLines log;
  Client client(BoardSettings(broker, log));
  for (int seq = 1; seq <= 100; ++seq) client.Publish(StateWithSeq(seq));
  // Proves that the client tried and failed while the hundred states were waiting.
  ASSERT_TRUE(log.WaitFor("mqtt: cannot reach 127.0.0.1:"));
  broker.Start();
  // States are not kept by the broker for later subscribers, so the order matters: the subscriber
  // joins while the board is still locked out, and the new user list then lets the board in. The
  // other way round, the first states could pass unseen.
  test::MqttSubscriber subscriber(broker.port(), "envmon/#", "observer", "look");
  broker.SetUsers(kObserverAndBoard);
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 100)) << broker.log();
  EXPECT_EQ(SeqsOf(subscriber.payloads(kStateTopic)), OneTo(100));
  EXPECT_TRUE(log.WaitFor("mqtt: connected to"));
}

TEST(MqttClient, EveryStateTheBrokerHadNotAcknowledgedArrivesAfterItsRestart) {
  test::MosquittoBroker broker(WithUsers(kObserverAndBoard));
  auto before = std::make_unique<test::MqttSubscriber>(broker.port(), kStateTopic, "observer", "look");
  test::LogLines log;
  Client client(BoardSettings(broker, log));
  int seq = 0;
  while (seq < 300) client.Publish(StateWithSeq(++seq));
  // With 300 states delivered, the connection is known to work before it is broken.
  ASSERT_TRUE(before->WaitForCount(kStateTopic, 300));
  // The broker hangs, then dies: the states sent meanwhile are in flight, unacknowledged, or queued.
  // (One it acknowledged and had not passed on yet would be lost with it: QoS 1 ends at the broker.)
  broker.Freeze();
  while (seq < 600) client.Publish(StateWithSeq(++seq));
  // Gives the client time to send into the hung connection, so that some states are in flight and
  // not just queued when the broker dies.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  broker.Kill();
  ASSERT_TRUE(log.WaitFor("lost"));
  // Set while the broker is down, so that it comes back already refusing the board. The client
  // keeps retrying until the new subscriber is in place and the board is listed again.
  broker.SetUsers(kObserverOnly);
  broker.Start();
  test::MqttSubscriber after(broker.port(), kStateTopic, "observer", "look");
  broker.SetUsers(kObserverAndBoard);
  while (seq < 700) client.Publish(StateWithSeq(++seq));
  // State 700 was handed over last, so its arrival as the newest message means that the earlier
  // ones have been delivered.
  ASSERT_TRUE(after.WaitFor([&](const auto& messages) {
    return !messages.empty() && SeqsOf({messages.back().payload}).back() == 700;
  })) << broker.log();
  // A state may arrive twice, once before the crash and once after, or be sent again for want of
  // an acknowledgement. The set merges both subscribers' messages and removes the repeats, so the
  // comparison is about loss alone.
  std::set<int> seen;
  for (const std::vector<std::string>& payloads : {before->payloads(kStateTopic), after.payloads(kStateTopic)}) {
    for (int arrived : SeqsOf(payloads)) seen.insert(arrived);
  }
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.end()), OneTo(700));
}

TEST(MqttClient, AFullQueueDropsTheOldestAndSaysHowMany) {
  test::MosquittoBroker broker(WithUsers(kObserverOnly), /*start=*/false);
  test::LogLines log;
  ClientSettings settings = BoardSettings(broker, log);
  // Twelve states into five places: 1 to 7 are pushed out and 8 to 12 remain.
  settings.queue_capacity = 5;
  Client client(std::move(settings));
  for (int seq = 1; seq <= 12; ++seq) client.Publish(StateWithSeq(seq));
  broker.Start();
  test::MqttSubscriber subscriber(broker.port(), kStateTopic, "observer", "look");
  broker.SetUsers(kObserverAndBoard);
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 5));
  const std::vector<std::string> payloads = subscriber.payloads(kStateTopic);
  EXPECT_EQ(SeqsOf(payloads), (std::vector<int>{8, 9, 10, 11, 12}));
  // The count is a running total, not a number per state: the first and the last survivor both say
  // 7.
  EXPECT_EQ(nlohmann::json::parse(payloads[0])["dropped"], 7);
  EXPECT_EQ(nlohmann::json::parse(payloads[4])["dropped"], 7);  // since the start
}

TEST(MqttClient, OverLinkCutsEveryStateArrivesOrIsCountedAsDroppedExactly) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), kStateTopic);
  // The proxy stands between the client and the broker, while the subscriber is connected to the
  // broker directly. A cut therefore hits the client's link and leaves the record of arrivals
  // whole.
  test::LinkProxy link(broker.port());
  test::LogLines log;
  ClientSettings settings = test::KitchenSettings("mqtt://127.0.0.1:" + std::to_string(link.port()), log);
  // Small enough to overflow while the link is down, as the check for dropped states below
  // requires.
  settings.queue_capacity = 20;
  Client client(std::move(settings));
  ASSERT_TRUE(log.WaitFor("connected"));
  // Cuts while states are handed over, in flight and queued: some go out twice (a cut took the
  // acknowledgement), some are dropped while the link is down, none is lost or counted twice.
  constexpr int kStates = 20000;
  // That makes 50 cuts and 1000 pauses of a millisecond. As 20000 is a multiple of 400, the last
  // cut comes right after the last state, which must still arrive.
  for (int seq = 1; seq <= kStates; ++seq) {
    client.Publish(StateWithSeq(seq));
    if (seq % 400 == 0) link.Cut();
    if (seq % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The newest state is never dropped; whatever came before it is in by the time it comes.
  ASSERT_TRUE(subscriber.WaitFor(
      [](const std::vector<test::Received>& messages) {
        return !messages.empty() && SeqsOf({messages.back().payload}).back() == kStates;
      },
      test::kHangLimit));
  std::set<int> seen;
  long dropped = 0;
  for (const std::string& payload : subscriber.payloads(kStateTopic)) {
    const nlohmann::json state = nlohmann::json::parse(payload);
    seen.insert(state.at("seq").get<int>());
    // Totals are cumulative, so the highest one seen covers the whole run; adding them up would
    // count the same drops many times. A state without the key counts as 0.
    dropped = std::max(dropped, state.value("dropped", 0L));
  }
  EXPECT_GT(dropped, 0) << "the cuts dropped nothing: the test shows nothing";
  // A publish that met a cut link is the library's to send again, not a refusal.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("cannot publish"), std::string::npos) << line;
  // Each number must be in exactly one of the two groups. With 19,900 different states arrived,
  // the total has to be 100; a state lost silently makes the sum too small, and one both delivered
  // and counted as dropped makes it too large.
  EXPECT_EQ(static_cast<long>(seen.size()) + dropped, kStates) << seen.size() << " states arrived";
}

TEST(MqttClient, EveryPublishTheLibraryRefusesIsOneLine) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), "envmon/#");
  test::LogLines log;
  ClientSettings settings = test::KitchenSettings(broker.url(), log);
  // A wildcard is no topic to publish on; the status topic stays good.
  settings.topics.state = "envmon/kitchen/#";
  Client client(std::move(settings));
  ASSERT_TRUE(log.WaitFor("connected"));
  for (int seq = 1; seq <= 3; ++seq) client.Publish(StateWithSeq(seq));
  // Stopping first lets the client finish with all three states, so the log is complete when it is
  // compared.
  client.Stop();
  const std::string refused = "mqtt: cannot publish on envmon/kitchen/# (Invalid function arguments provided.)";
  // Three states give three lines: a refused state is reported once and not tried again. The text
  // in parentheses is the library's own.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"mqtt: connected to 127.0.0.1:" + std::to_string(broker.port()),
                                                   refused, refused, refused}));
  // The stop was not held up by states that can never go.
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 2));
  // The two status messages are "online" and "offline", so the stop still says goodbye after the
  // refusals.
  EXPECT_EQ(subscriber.payloads(kStatusTopic).back(), "offline");
}

// A case spoils the status topic, which carries the will, or the user name; the line is the full
// text of the exception.
struct RefusedSettingCase {
  const char* name;
  const char* status_topic;
  const char* username;
  const char* line;
};

class MqttClientSettings : public testing::TestWithParam<RefusedSettingCase> {};

TEST_P(MqttClientSettings, ALibraryThatRefusesTheWillOrTheCredentialsIsOneLineAtStart) {
  test::LogLines log;
  // No broker is started, as the constructor is expected to throw on the settings themselves.
  ClientSettings settings = test::KitchenSettings("mqtt://127.0.0.1:1883", log);
  settings.topics.status = GetParam().status_topic;
  settings.credentials.username = GetParam().username;
  try {
    Client client(std::move(settings));
    // Reached when the constructor does not throw, which would otherwise let the test pass without
    // a check.
    ADD_FAILURE() << "the client started";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().line);
  }
}

// The user name is written as two literals because a hex escape takes in every hex digit that
// follows, and the "e" of "en" is one. The byte 0xFF does not occur in valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Refused, MqttClientSettings,
    testing::Values(RefusedSettingCase{"WillOnAWildcard", "envmon/+/status", "",
                                       "mqtt: cannot leave a will on envmon/+/status: Invalid function arguments "
                                       "provided."},
                    RefusedSettingCase{"UserNameNotUtf8", "envmon/kitchen/status", "kitch\xff" "en",
                                       "mqtt: cannot log in with these credentials: Malformed UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace publisher
