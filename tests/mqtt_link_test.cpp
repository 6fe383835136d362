// The MQTT client's link against a real Mosquitto on loopback: a silent broker, the addresses of a
// name (in a forked child with an /etc/hosts of its own), TLS, a wrong password, the will after a
// crash, and a clean shutdown.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <optional>

#include "fixture_files.h"
#include "forked_child.h"
#include "mosquitto_broker.h"
#include "mqtt_client_fixture.h"
#include "private_names.h"
#include "test_certificates.h"

namespace publisher {
namespace {

using namespace std::chrono_literals;
using test::kHangLimit;
using test::kStateTopic;
using test::kStatusTopic;
using test::StateWithSeq;

// Runs `action` and says whether it ended before the hang limit (one that hangs for good is ended
// by ctest's own time limit).
template <class Action>
bool EndsInTime(Action action) {
  std::future<void> done = std::async(std::launch::async, action);
  return done.wait_for(kHangLimit) == std::future_status::ready;
}

TEST(MqttLink, PublishingAndStoppingNeverWaitForABrokerThatDoesNotAnswer) {
  test::SilentListener silent;
  test::LogLines log;
  ClientSettings settings = test::KitchenSettings(silent.url(), log);
  // A publish or a stop that waited for the broker's answer would take ten minutes.
  settings.answer_limit = 600s;
  settings.flush_limit = 300ms;
  Client client(std::move(settings));
  // Well over the queue's capacity, while the client waits for the answer.
  EXPECT_TRUE(EndsInTime([&] {
    for (int seq = 1; seq <= 20000; ++seq) client.Publish(StateWithSeq(seq));
  }));
  EXPECT_TRUE(EndsInTime([&] { client.Stop(); }));
  EXPECT_TRUE(log.lines().empty());
}

TEST(MqttLink, ABrokerThatNeverAnswersIsOneLine) {
  test::SilentListener silent;
  test::LogLines log;
  ClientSettings settings = test::KitchenSettings(silent.url(), log);
  settings.answer_limit = 300ms;
  Client client(std::move(settings));
  EXPECT_TRUE(log.WaitFor("mqtt: cannot reach 127.0.0.1:" + std::to_string(silent.port()) +
                          " (no answer within 300 ms); retrying"));
}

// ---- The addresses of a name, in a child whose /etc/hosts the test writes ---------------------

void PrintLine(const std::string& line) {
  std::puts(line.c_str());
  std::fflush(stdout);
}

// In a forked child: a client of `url` that sees `hosts` as /etc/hosts, says its lines on standard
// output and has state 1 to send.
[[noreturn]] void RunClientSeeing(const std::string& hosts, const std::string& url, const std::string& ca_file = "") {
  test::UsePrivateNames(hosts);
  test::LogLines unused;
  ClientSettings settings = test::KitchenSettings(url, unused);
  settings.ca_file = ca_file;
  settings.connect_limit = 300ms;
  settings.log = PrintLine;
  Client client(std::move(settings));
  client.Publish(StateWithSeq(1));
  for (;;) pause();
}

// What the child has written by the time `text` is in it (or its output ended, or the hang limit).
std::string OutputUntil(test::ForkedChild& child, const std::string& text) {
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  while (output.find(text) == std::string::npos &&
         child.read_some(output, deadline) == test::ForkedChild::Read::Data) {
  }
  return output;
}

// A standard Debian or Raspberry Pi OS lists ::1 for localhost before 127.0.0.1.
constexpr const char* kIpv6First = "::1 localhost\n127.0.0.1 localhost\n";
constexpr const char* kIpv4First = "127.0.0.1 localhost\n::1 localhost\n";

struct AddressCase {
  const char* name;
  const char* hosts;
  const char* broker_on;  // the one address the broker listens on
  const char* deaf_on;    // where the broker's port swallows connections, or nullptr
};

class MqttAddresses : public testing::TestWithParam<AddressCase> {};

TEST_P(MqttAddresses, TheClientReachesTheBrokerWhicheverOfTheNamesAddressesItListensOn) {
  if (!test::HasIpv6Loopback()) GTEST_SKIP() << "this machine's loopback has no IPv6";
  const AddressCase& param = GetParam();
  test::BrokerOptions options;
  options.address = param.broker_on;
  test::MosquittoBroker broker(options);
  std::optional<test::DeafPort> deaf;
  if (param.deaf_on != nullptr) deaf.emplace(param.deaf_on, broker.port());
  test::MqttSubscriber subscriber(broker.plain_port(), kStateTopic);
  test::FixtureFile hosts(param.hosts);
  test::ForkedChild child([&] { RunClientSeeing(hosts.path(), broker.url("localhost")); });
  const std::string connected = "mqtt: connected to localhost:" + std::to_string(broker.port()) + "\n";
  EXPECT_EQ(OutputUntil(child, connected), connected);
  EXPECT_TRUE(subscriber.WaitForCount(kStateTopic, 1, kHangLimit)) << broker.log();
}

INSTANTIATE_TEST_SUITE_P(
    Names, MqttAddresses,
    testing::Values(AddressCase{"Ipv6ListedFirstBrokerOnIpv4", kIpv6First, "127.0.0.1", nullptr},
                    AddressCase{"Ipv4ListedFirstBrokerOnIpv6", kIpv4First, "::1", nullptr},
                    AddressCase{"FirstAddressSwallowsTheConnection", kIpv6First, "127.0.0.1", "::1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnreachableCase {
  const char* name;
  bool deaf_ipv6;
  const char* tried;  // what the line says of each address
};

class MqttUnreachable : public testing::TestWithParam<UnreachableCase> {};

TEST_P(MqttUnreachable, WhenEveryAddressFailsTheLineNamesEach) {
  if (!test::HasIpv6Loopback()) GTEST_SKIP() << "this machine's loopback has no IPv6";
  const int port = test::FreeLoopbackPort();
  std::optional<test::DeafPort> deaf;
  if (GetParam().deaf_ipv6) deaf.emplace("::1", port);
  test::FixtureFile hosts(kIpv6First);
  test::ForkedChild child([&] { RunClientSeeing(hosts.path(), "mqtt://localhost:" + std::to_string(port)); });
  const std::string line =
      "mqtt: cannot reach localhost:" + std::to_string(port) + " (" + GetParam().tried + "); retrying\n";
  EXPECT_EQ(OutputUntil(child, line), line);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MqttUnreachable,
    testing::Values(
        UnreachableCase{"EachRefuses", false, "::1: Connection refused, 127.0.0.1: Connection refused"},
        UnreachableCase{"OneSwallowsTheConnection", true, "::1: no connection within 300 ms, 127.0.0.1: Connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MqttNames, TheNameIsLookedUpAgainAtEveryAttempt) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), kStateTopic);
  // Nothing listens on 127.0.0.2 (the broker is on 127.0.0.1 alone), until the name moves.
  test::FixtureFile hosts("127.0.0.2 broker.test\n");
  test::ForkedChild child([&] { RunClientSeeing(hosts.path(), broker.url("broker.test")); });
  const std::string name = "broker.test:" + std::to_string(broker.port());
  const std::string refused = "mqtt: cannot reach " + name + " (127.0.0.2: Connection refused); retrying\n";
  ASSERT_EQ(OutputUntil(child, refused), refused);
  test::Rewrite(hosts.path(), "127.0.0.1 broker.test\n");
  EXPECT_EQ(OutputUntil(child, "connected"), "mqtt: connected to " + name + "\n");
  EXPECT_TRUE(subscriber.WaitForCount(kStateTopic, 1, kHangLimit));
}

TEST(MqttNames, AStopWaitsForTheNameServerNoLongerThanTheFlushLimit) {
  // A name server that takes every query and never answers: the resolver would wait 150 s.
  test::FixtureFile hosts("127.0.0.1 localhost\n");
  test::FixtureFile resolv("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
  test::ForkedChild child([&] {
    test::UsePrivateNetwork();
    test::UsePrivateNames(hosts.path(), resolv.path());
    const int name_server = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(name_server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(4);
    test::LogLines unused;
    ClientSettings settings = test::KitchenSettings("mqtt://broker.test:1883", unused);
    settings.log = PrintLine;
    Client client(std::move(settings));
    client.Publish(StateWithSeq(1));
    client.Stop();
    PrintLine("stopped");
    for (;;) pause();
  });
  // Not a line from the client: the lookup had not ended when the stop gave up on it.
  EXPECT_EQ(OutputUntil(child, "stopped"), "stopped\n");
}

// ---- TLS ---------------------------------------------------------------------------------------

class MqttTls : public testing::Test {
 protected:
  MqttTls() : broker_(Options("server.crt")) {}
  test::BrokerOptions Options(const std::string& certificate) const {
    test::BrokerOptions options;
    options.certificate_file = certificates_.file(certificate);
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
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 1, kHangLimit)) << broker_.log();
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"mqtt: connected to localhost:" + std::to_string(broker_.port())});
}

TEST_F(MqttTls, WithoutACaFileTheSystemStoreDecides) {
  // OpenSSL's default store follows SSL_CERT_FILE: here, a store holding our CA.
  setenv("SSL_CERT_FILE", certificates_.file("ca.crt").c_str(), 1);
  test::MqttSubscriber subscriber(broker_.plain_port(), kStateTopic);
  Client client(test::KitchenSettings(broker_.url(), log_));
  client.Publish(StateWithSeq(1));
  EXPECT_TRUE(subscriber.WaitForCount(kStateTopic, 1, kHangLimit)) << broker_.log();
  unsetenv("SSL_CERT_FILE");
}

TEST_F(MqttTls, TheNamesCertificateIsCheckedAtWhicheverAddressAnswers) {
  // The broker listens on 127.0.0.1 alone; ::1 comes first.
  test::MqttSubscriber subscriber(broker_.plain_port(), kStateTopic);
  test::FixtureFile hosts(kIpv6First);
  test::ForkedChild child([&] { RunClientSeeing(hosts.path(), broker_.url(), certificates_.file("ca.crt")); });
  const std::string connected = "mqtt: connected to localhost:" + std::to_string(broker_.port()) + "\n";
  EXPECT_EQ(OutputUntil(child, connected), connected);
  EXPECT_TRUE(subscriber.WaitForCount(kStateTopic, 1, kHangLimit)) << broker_.log();
}

struct RefusedCertificateCase {
  const char* name;
  const char* certificate;  // the broker's
  const char* ca;           // the client's
  const char* host;         // the name the client is given; the test's /etc/hosts says 127.0.0.1
  const char* reason;       // OpenSSL's
};

class MqttTlsRefusal : public MqttTls, public testing::WithParamInterface<RefusedCertificateCase> {};

TEST_P(MqttTlsRefusal, TheLineSaysWhyTheCertificateIsRefusedAndNothingIsSent) {
  const RefusedCertificateCase& param = GetParam();
  test::MosquittoBroker broker(Options(param.certificate));
  test::MqttSubscriber subscriber(broker.plain_port(), kStateTopic);
  test::FixtureFile hosts("127.0.0.1 " + std::string(param.host) + "\n");
  test::ForkedChild child([&] { RunClientSeeing(hosts.path(), broker.url(param.host), certificates_.file(param.ca)); });
  const std::string line = "mqtt: cannot reach " + std::string(param.host) + ":" + std::to_string(broker.port()) +
                           " (127.0.0.1: TLS: " + param.reason + "); retrying\n";
  EXPECT_EQ(OutputUntil(child, line), line);
  EXPECT_TRUE(subscriber.payloads(kStateTopic).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, MqttTlsRefusal,
    testing::Values(
        RefusedCertificateCase{"UnknownCa", "server.crt", "other-ca.crt", "localhost",
                               "unable to get local issuer certificate"},
        // The certificate names 127.0.0.1, the address connected to, but not the name given.
        RefusedCertificateCase{"NameMismatch", "server.crt", "ca.crt", "broker.test", "hostname mismatch"},
        RefusedCertificateCase{"Expired", "expired.crt", "ca.crt", "localhost", "certificate has expired"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Credentials, the will, the end ------------------------------------------------------------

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
  const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
  while (refusals() < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50ms);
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
    settings.log = PrintLine;
    Client client(std::move(settings));
    pause();
  });
  ASSERT_NE(OutputUntil(child, "connected").find("connected"), std::string::npos);
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 1, kHangLimit));
  kill(child.pid(), SIGKILL);
  child.wait();
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 2, kHangLimit));
  EXPECT_EQ(subscriber.payloads(kStatusTopic), (std::vector<std::string>{"online", "offline"}));
}

TEST(MqttLink, StopSaysOfflineFlushesAndDisconnectsCleanly) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), "envmon/#");
  test::LogLines log;
  ClientSettings settings = test::KitchenSettings(broker.url(), log);
  // A stop that waited out its limit instead of ending once all is out would take ten minutes.
  settings.flush_limit = 600s;
  Client client(std::move(settings));
  ASSERT_TRUE(log.WaitFor("connected"));
  for (int seq = 1; seq <= 500; ++seq) client.Publish(StateWithSeq(seq));
  EXPECT_TRUE(EndsInTime([&] { client.Stop(); }));
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 500, kHangLimit));
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 2, kHangLimit));
  EXPECT_EQ(subscriber.payloads(kStatusTopic).back(), "offline");
  // "disconnected" is Mosquitto's word for a DISCONNECT packet; a dropped socket "closed its connection".
  const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
  while (broker.log().find("envmon-kitchen disconnected") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(broker.log().find("Client envmon-kitchen disconnected"), std::string::npos) << broker.log();
  // Nothing after Stop() goes anywhere.
  client.Publish(StateWithSeq(501));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(subscriber.payloads(kStateTopic).size(), 500u);
}

TEST(MqttLink, AStopBetweenAttemptsDoesNotWaitForTheNext) {
  const int port = test::FreeLoopbackPort();
  test::LogLines log;
  ClientSettings settings = test::KitchenSettings("mqtt://127.0.0.1:" + std::to_string(port), log);
  // A stop that waited for the next attempt would take ten minutes.
  settings.backoff = {.shortest = 600s, .longest = 600s};
  Client client(std::move(settings));
  client.Publish(StateWithSeq(1));
  ASSERT_TRUE(log.WaitFor("mqtt: cannot reach 127.0.0.1:" + std::to_string(port) + " (Connection refused); retrying"));
  EXPECT_TRUE(EndsInTime([&] { client.Stop(); }));
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace publisher
