// The MQTT client's link against a real Mosquitto on loopback: a silent broker, TLS, a wrong
// password, the will after a crash, and a clean shutdown.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "forked_child.h"
#include "mosquitto_broker.h"
#include "test_certificates.h"
#include "mqtt_client_fixture.h"

namespace publisher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::kStateTopic;
using test::kStatusTopic;
using test::StateWithSeq;

TEST(MqttLink, PublishingNeverWaitsForABrokerThatDoesNotAnswer) {
  test::SilentListener silent;
  test::LogLines log;
  ClientSettings settings = test::KitchenSettings(silent.url(), log);
  settings.answer_limit = 300ms;
  Client client(std::move(settings));
  // Well over the queue's capacity, while the client keeps connecting to a port that never answers.
  Clock::duration slowest{};
  const Clock::time_point start = Clock::now();
  for (int seq = 1; seq <= 20000; ++seq) {
    const Clock::time_point before = Clock::now();
    client.Publish(StateWithSeq(seq));
    slowest = std::max(slowest, Clock::now() - before);
  }
  const Clock::duration total = Clock::now() - start;
  // Generous bounds: a publish that waited on the network would take the answer limit at least.
  EXPECT_LT(slowest, 250ms);
  EXPECT_LT(total, 5s);
  EXPECT_TRUE(log.WaitFor("mqtt: cannot reach 127.0.0.1:" + std::to_string(silent.port()) +
                          " (no answer within 300 ms); retrying"));
  // A stop waits for an unanswered connection no longer than the flush limit (2 s).
  const Clock::time_point stopping = Clock::now();
  client.Stop();
  EXPECT_LT(Clock::now() - stopping, 2500ms);
}

class MqttTls : public testing::Test {
 protected:
  MqttTls() : broker_(Options()) {}
  test::BrokerOptions Options() const {
    test::BrokerOptions options;
    options.certificate_file = certificates_.file("server.crt");
    options.key_file = certificates_.file("server.key");
    return options;
  }
  test::Certificates certificates_;
  test::MosquittoBroker broker_;
  test::LogLines log_;
};

TEST_F(MqttTls, StatesArriveOverTlsWithTheGivenCa) {
  test::MqttSubscriber subscriber(broker_.plain_port(), kStateTopic);
  ClientSettings settings = test::KitchenSettings(broker_.url(), log_);
  settings.ca_file = certificates_.file("ca.crt");
  Client client(std::move(settings));
  client.Publish(StateWithSeq(1));
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 1)) << broker_.log();
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"mqtt: connected to localhost:" + std::to_string(broker_.port())});
}

TEST_F(MqttTls, WithoutACaFileTheSystemStoreDecides) {
  // OpenSSL's default store follows SSL_CERT_FILE: here, a store holding our CA.
  setenv("SSL_CERT_FILE", certificates_.file("ca.crt").c_str(), 1);
  test::MqttSubscriber subscriber(broker_.plain_port(), kStateTopic);
  Client client(test::KitchenSettings(broker_.url(), log_));
  client.Publish(StateWithSeq(1));
  EXPECT_TRUE(subscriber.WaitForCount(kStateTopic, 1)) << broker_.log();
  unsetenv("SSL_CERT_FILE");
}

TEST_F(MqttTls, AServerCertificateFromAnotherCaIsNotTrusted) {
  test::MqttSubscriber subscriber(broker_.plain_port(), kStateTopic);
  ClientSettings settings = test::KitchenSettings(broker_.url(), log_);
  settings.ca_file = certificates_.file("other-ca.crt");
  Client client(std::move(settings));
  client.Publish(StateWithSeq(1));
  ASSERT_TRUE(log_.WaitFor("mqtt: cannot reach localhost:" + std::to_string(broker_.port())));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(subscriber.payloads(kStateTopic).empty());
  EXPECT_FALSE(log_.WaitFor("connected", 1ms));
}

TEST(MqttLink, AWrongPasswordIsOneLineAndTheClientKeepsTrying) {
  test::BrokerOptions options;
  options.users = {{"board", "right-password"}};
  test::MosquittoBroker broker(options);
  test::LogLines log;
  ClientSettings settings = test::KitchenSettings(broker.url(), log);
  settings.credentials = {.username = "board", .password = "wrong-password"};
  Client client(std::move(settings));
  // Each refused attempt is one line in the broker's log; the client's says it once.
  const auto refusals = [&] {
    const std::string text = broker.log();
    size_t count = 0;
    for (size_t at = text.find("not authorised"); at != std::string::npos; at = text.find("not authorised", at + 1)) {
      ++count;
    }
    return count;
  };
  for (int wait = 0; wait < 100 && refusals() < 3; ++wait) std::this_thread::sleep_for(50ms);
  EXPECT_GE(refusals(), 3u) << broker.log();
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(lines, std::vector<std::string>{"mqtt: 127.0.0.1:" + std::to_string(broker.port()) +
                                            " did not authorise envmon-kitchen as user 'board'; retrying"});
  for (const std::string& line : lines) EXPECT_EQ(line.find("wrong-password"), std::string::npos);
}

TEST(MqttLink, TheWillSaysOfflineWhenTheProcessIsKilled) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), kStatusTopic);
  test::ForkedChild child([&] {
    test::LogLines log;
    ClientSettings settings = test::KitchenSettings(broker.url(), log);
    settings.log = [](const std::string& line) {
      std::puts(line.c_str());
      std::fflush(stdout);
    };
    Client client(std::move(settings));
    pause();
  });
  ASSERT_NE(child.read_until("connected").find("connected"), std::string::npos);
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 1));
  kill(child.pid(), SIGKILL);
  child.wait();
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 2));
  EXPECT_EQ(subscriber.payloads(kStatusTopic), (std::vector<std::string>{"online", "offline"}));
}

TEST(MqttLink, StopSaysOfflineFlushesAndDisconnectsCleanly) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), "envmon/#");
  test::LogLines log;
  Client client(test::KitchenSettings(broker.url(), log));
  ASSERT_TRUE(log.WaitFor("connected"));
  for (int seq = 1; seq <= 500; ++seq) client.Publish(StateWithSeq(seq));
  const Clock::time_point stopping = Clock::now();
  client.Stop();
  EXPECT_LT(Clock::now() - stopping, 2500ms);
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 500));
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 2));
  EXPECT_EQ(subscriber.payloads(kStatusTopic).back(), "offline");
  // "disconnected" is Mosquitto's word for a DISCONNECT packet; a dropped socket "closed its connection".
  for (int wait = 0; wait < 100 && broker.log().find("envmon-kitchen disconnected") == std::string::npos; ++wait) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(broker.log().find("Client envmon-kitchen disconnected"), std::string::npos) << broker.log();
  // Nothing after Stop() goes anywhere.
  client.Publish(StateWithSeq(501));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(subscriber.payloads(kStateTopic).size(), 500u);
}

TEST(MqttLink, StopWithoutABrokerReturnsAtOnce) {
  const int port = test::FreeLoopbackPort();
  test::LogLines log;
  Client client(test::KitchenSettings("mqtt://127.0.0.1:" + std::to_string(port), log));
  client.Publish(StateWithSeq(1));
  ASSERT_TRUE(log.WaitFor("mqtt: cannot reach 127.0.0.1:" + std::to_string(port) + " (Connection refused); retrying"));
  const Clock::time_point stopping = Clock::now();
  client.Stop();
  EXPECT_LT(Clock::now() - stopping, 1s);
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace publisher
