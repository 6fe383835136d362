// envmon-publish-sim with a real Mosquitto on loopback, as a service runs it: the states are its
// records, Home Assistant finds the board, the queue rides out a broker that is late, gone or full,
// a silent broker leaves the cycle alone, and the link says how it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture_files.h"
#include "hang_limit.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "publisher_process.h"
#include "run_monitor.h"
#include "run_publisher.h"
#include "test_certificates.h"
#include "test_names.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kAllAnswer =
    "envmon-publish-sim: sensors answering: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916\n";
constexpr const char* kStateTopic = "envmon/hall/state";
constexpr const char* kStatusTopic = "envmon/hall/status";

// The test's subscriber is "observer"; the publisher connects as "board".
const test::Users kObserverOnly = {{"observer", "look"}};
const test::Users kObserverAndBoard = {{"observer", "look"}, {"board", "b0ard"}};

std::map<std::string, std::string> board(const std::string& stop_after = "") {
  std::map<std::string, std::string> settings{{"ENVMON_SIM_CLOCK", "virtual"},
                                              {"ENVMON_SIM_SCENE", "room"},
                                              {"ENVMON_SIM_SEED", "7"}};
  if (!stop_after.empty()) settings["ENVMON_SIM_STOP_AFTER"] = stop_after;
  return settings;
}

std::vector<std::string> to(const test::MosquittoBroker& broker, std::vector<std::string> more = {}) {
  std::vector<std::string> arguments{"--mqtt", broker.url(), "--node", "hall"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

test::BrokerOptions WithUsers(const test::Users& users) {
  test::BrokerOptions options;
  options.users = users;
  return options;
}

test::PublishOptions with_arguments(std::vector<std::string> arguments) {
  test::PublishOptions options;
  options.arguments = std::move(arguments);
  return options;
}

std::vector<long> seqs_of(const std::vector<std::string>& payloads) {
  std::vector<long> seqs;
  for (const auto& payload : payloads) seqs.push_back(json::parse(payload).at("seq").get<long>());
  return seqs;
}

std::vector<long> from_to(long first, long last) {
  std::vector<long> seqs;
  for (long seq = first; seq <= last; ++seq) seqs.push_back(seq);
  return seqs;
}

// Its stderr lines in order, the link's and the board's being told from two threads.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines = test::lines_of(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// Waits until `count` states have arrived, then stops the publisher with SIGINT; true when it
// ended with status 0 and its "offline" arrived.
::testing::AssertionResult StopAfter(test::PublisherProcess& publisher, test::MqttSubscriber& subscriber,
                                     std::size_t count) {
  if (!subscriber.WaitForCount(kStateTopic, count))
    return ::testing::AssertionFailure() << "fewer than " << count << " states; " << publisher.err();
  publisher.Signal(SIGINT);
  const auto status = publisher.Wait();
  if (!exited_with(status, 0)) return ::testing::AssertionFailure() << "status " << status.value_or(-1);
  // "offline" goes first, then what was pending.
  if (!subscriber.WaitFor([](const auto& messages) {
        for (const auto& message : messages)
          if (message.topic == kStatusTopic && message.payload == "offline") return true;
        return false;
      }))
    return ::testing::AssertionFailure() << "no offline at the end";
  return ::testing::AssertionSuccess();
}

// A publisher's board time, seen from outside while its states go nowhere but its queue: the VOC
// state file is first written once the index has learnt for three hours of board time, so by then
// a publisher at --interval 60 has made some 180 states.
class BoardHours {
 public:
  BoardHours() {
    std::string pattern = testing::TempDir() + "publish_mqtt_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
  }
  ~BoardHours() { std::filesystem::remove_all(folder_); }
  BoardHours(const BoardHours&) = delete;
  BoardHours& operator=(const BoardHours&) = delete;

  std::vector<std::string> arguments() const { return {"--voc-state", state_file()}; }
  // True once three hours of board time have passed; false when a hang came first.
  bool WaitForThree() const {
    const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
    std::error_code error;
    while (std::filesystem::file_size(state_file(), error) == 0 || error) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  std::string state_file() const { return (folder_ / "voc-state").string(); }
  std::filesystem::path folder_;
};

struct TwoOutputs {
  const char* name;
  std::vector<std::string> interval;  // none: the default, 10 s
  std::size_t states;                 // in 600 s of board time
};

void PrintTo(const TwoOutputs& c, std::ostream* os) { *os << c.name; }

class PublishMqttAndJsonLines : public testing::TestWithParam<TwoOutputs> {};

// JSON Lines on stdout every cycle and states to the broker at their own rate, from one run, each
// output numbering its own records: at the same rate the two carry the same bytes; every 10 s each
// state stands for the cycles since the one before, the last of them a line of its own.
TEST_P(PublishMqttAndJsonLines, CarryTheSameRecords) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), "envmon/#");
  std::vector<std::string> arguments{"--json"};
  arguments.insert(arguments.end(), GetParam().interval.begin(), GetParam().interval.end());
  const test::Run run = test::run_publisher(board("600"), with_arguments(to(broker, arguments)));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 2));
  const std::vector<std::string> lines = test::lines_of(run.out);
  ASSERT_GE(lines.size(), 1000u);  // every cycle's, some 0.59 s apart
  EXPECT_EQ(seqs_of(lines), from_to(1, static_cast<long>(lines.size())));
  // "offline" goes out first, then what was pending.
  const std::size_t expected = GetParam().states > 0 ? GetParam().states : lines.size();
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, expected));
  const std::vector<std::string> states = subscriber.payloads(kStateTopic);
  ASSERT_EQ(states.size(), expected);
  EXPECT_EQ(seqs_of(states), from_to(1, static_cast<long>(states.size())));
  if (GetParam().states == 0) {
    EXPECT_EQ(states, lines);
  } else {
    std::set<std::string> line_times;
    for (const std::string& line : lines) line_times.insert(json::parse(line).at("time"));
    std::size_t cycles = 0;
    for (const std::string& state : states) {
      EXPECT_TRUE(line_times.contains(json::parse(state).at("time"))) << state;
      cycles += json::parse(state).at("cycles").get<std::size_t>();
    }
    // Every cycle in one state, but for those of the last interval, which the stop cut short.
    EXPECT_LE(cycles, lines.size());
    EXPECT_GT(cycles + 17, lines.size());
  }
  EXPECT_EQ(subscriber.payloads(kStatusTopic), (std::vector<std::string>{"online", "offline"}));
  for (const test::Received& message : subscriber.messages()) {
    if (message.topic == kStateTopic) {
      EXPECT_FALSE(message.retained);
    }
  }
  // One line for the link, none per record.
  EXPECT_EQ(sorted_lines(run.err),
            sorted_lines(std::string(kAllAnswer) + "envmon-publish-sim: mqtt: connected to 127.0.0.1:" +
                         std::to_string(broker.port()) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Rates, PublishMqttAndJsonLines,
                         testing::Values(TwoOutputs{"StatesEveryTenSeconds", {}, 60},
                                         // 0: one state per line
                                         TwoOutputs{"StatesEveryCycle", {"--interval", "0"}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that never reads standard output holds up neither the cycle nor the states: they go on
// far past what the pipe and the JSON Lines queue hold, stderr says records are being dropped, and
// a stop still ends the run.
TEST(PublishMqttAndJsonLines, AStalledStdoutReaderDelaysNeitherTheCycleNorTheBroker) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), "envmon/#");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  test::PublisherProcess publisher(
      board(), to(broker, {"--json", "--interval", "0", "--no-discovery", "--queue", "100000"}),
      pipe_fds[1]);
  close(pipe_fds[1]);  // the read end stays open and unread
  ASSERT_TRUE(publisher.WaitForErr(
      "envmon-publish-sim: standard output is not keeping up; dropping the oldest records"))
      << publisher.err();
  // A 64 KiB pipe holds some 100 records, the queue 3600: the cycle that waited on either would
  // stop the states long before.
  constexpr std::size_t kPastEveryBuffer = 10000;
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, kPastEveryBuffer)) << publisher.err();
  const std::vector<std::string> states = subscriber.payloads(kStateTopic);
  EXPECT_GE(json::parse(states.back()).at("seq").get<long>(), static_cast<long>(kPastEveryBuffer));
  publisher.Signal(SIGTERM);
  EXPECT_TRUE(exited_with(publisher.Wait(), 0)) << publisher.err();
  EXPECT_NE(publisher.err().find(" records dropped\n"), std::string::npos) << publisher.err();
  close(pipe_fds[0]);
}

// The discovery configs that came, by topic, and whether each was retained.
std::vector<test::Received> configs_of(const std::vector<test::Received>& messages) {
  std::vector<test::Received> configs;
  for (const auto& message : messages)
    if (message.topic.starts_with("homeassistant/sensor/hall/")) configs.push_back(message);
  return configs;
}

std::string program_version() {
  const test::Run run = test::run_publisher({}, with_arguments({"--version"}));
  return run.out.substr(run.out.rfind(' ') + 1, run.out.size() - run.out.rfind(' ') - 2);
}

TEST(PublishMqtt, DiscoveryIsRetainedAndSentAgainWhenHomeAssistantComesOnline) {
  test::MosquittoBroker broker;
  test::PublisherProcess publisher(board(), to(broker, {"--interval", "600"}));
  ASSERT_TRUE(publisher.WaitForErr("mqtt: connected"));
  {
    // The configs follow the connection: once a first subscriber has them all (live or retained),
    // the broker holds them.
    test::MqttSubscriber first(broker.port(), "homeassistant/#");
    ASSERT_TRUE(first.WaitFor([](const auto& m) { return configs_of(m).size() >= 26; }));
  }
  // A subscriber that comes later (Home Assistant restarted) finds the configs retained.
  test::MqttSubscriber home_assistant(broker.port(), "homeassistant/#");
  ASSERT_TRUE(home_assistant.WaitFor([](const auto& m) { return configs_of(m).size() >= 26; }));
  std::this_thread::sleep_for(100ms);
  const std::vector<test::Received> retained = configs_of(home_assistant.messages());
  ASSERT_EQ(retained.size(), 26u);  // 16 readings, 3 axes of 3 and the states dropped
  const std::string version = program_version();
  std::set<std::string> keys;
  for (const test::Received& config : retained) {
    EXPECT_TRUE(config.retained) << config.topic;
    EXPECT_TRUE(config.topic.ends_with("/config")) << config.topic;
    const json body = json::parse(config.payload);
    for (const char* key : {"name", "unique_id", "state_topic", "value_template", "availability_topic",
                            "expire_after", "device", "state_class"})
      EXPECT_TRUE(body.contains(key)) << config.topic << " lacks " << key;
    EXPECT_EQ(body["state_topic"], kStateTopic);
    EXPECT_EQ(body["availability_topic"], kStatusTopic);
    EXPECT_EQ(body["expire_after"], 1800);  // three intervals
    EXPECT_EQ(body["device"]["sw_version"], version);
    keys.insert(body["unique_id"].get<std::string>());
  }
  EXPECT_EQ(keys.size(), 26u);  // each its own sensor

  home_assistant.Publish("homeassistant/status", "online");
  ASSERT_TRUE(home_assistant.WaitFor([](const auto& m) { return configs_of(m).size() >= 52; }));
  publisher.Signal(SIGINT);
  EXPECT_TRUE(exited_with(publisher.Wait(), 0));
}

struct StopCase {
  const char* name;
  int signal;
};

class PublishMqttStop : public testing::TestWithParam<StopCase> {};

TEST_P(PublishMqttStop, SaysOfflineFlushesAndEndsWithStatusZero) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), "envmon/#");
  test::PublisherProcess publisher(board(), to(broker, {"--interval", "60", "--no-discovery"}));
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 20));
  publisher.Signal(GetParam().signal);
  EXPECT_TRUE(exited_with(publisher.Wait(), 0)) << publisher.err();
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 2));
  // Every state made before the stop went out, in order.
  const std::vector<long> seqs = seqs_of(subscriber.payloads(kStateTopic));
  EXPECT_EQ(seqs, from_to(1, seqs.back()));
  for (int wait = 0; wait < 100 && broker.log().find("envmon-hall disconnected") == std::string::npos; ++wait)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(broker.log().find("Client envmon-hall disconnected"), std::string::npos) << broker.log();
  EXPECT_EQ(subscriber.payloads(kStatusTopic), (std::vector<std::string>{"online", "offline"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, PublishMqttStop,
                         testing::Values(StopCase{"Sigint", SIGINT}, StopCase{"Sigterm", SIGTERM}),
                         [](const auto& info) { return test::readable_name(info.param.name); });

TEST(PublishMqtt, TheWillSaysOfflineWhenThePublisherIsKilled) {
  test::MosquittoBroker broker;
  test::MqttSubscriber subscriber(broker.port(), kStatusTopic);
  test::PublisherProcess publisher(board(), to(broker, {"--interval", "600"}));
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 1));
  publisher.Signal(SIGKILL);
  publisher.Wait();
  ASSERT_TRUE(subscriber.WaitForCount(kStatusTopic, 2));
  EXPECT_EQ(subscriber.payloads(kStatusTopic), (std::vector<std::string>{"online", "offline"}));
}

TEST(PublishMqtt, StatesQueuedWhileTheBrokerIsAbsentArriveInOrderWhenItStarts) {
  test::MosquittoBroker broker(WithUsers(kObserverOnly), /*start=*/false);
  test::FixtureFile password("b0ard\n");
  const BoardHours hours;
  std::vector<std::string> arguments{"--interval", "60", "--queue", "100000", "--username", "board",
                                     "--password-file", password.path(), "--no-discovery"};
  for (const std::string& argument : hours.arguments()) arguments.push_back(argument);
  test::PublisherProcess publisher(board(), to(broker, arguments));
  ASSERT_TRUE(publisher.WaitForErr("mqtt: cannot reach 127.0.0.1:" + std::to_string(broker.port())));
  ASSERT_TRUE(hours.WaitForThree()) << publisher.err();  // some 180 states queued
  broker.Start();
  test::MqttSubscriber subscriber(broker.port(), "envmon/#", "observer", "look");
  broker.SetUsers(kObserverAndBoard);
  ASSERT_TRUE(publisher.WaitForErr("mqtt: connected"));
  ASSERT_TRUE(StopAfter(publisher, subscriber, 200));
  const std::vector<std::string> states = subscriber.payloads(kStateTopic);
  EXPECT_EQ(seqs_of(states), from_to(1, static_cast<long>(states.size())));
  for (const std::string& state : states) EXPECT_FALSE(json::parse(state).contains("dropped"));
}

TEST(PublishMqtt, EveryStateTheBrokerHadNotAcknowledgedArrivesAfterItComesBack) {
  test::MosquittoBroker broker(WithUsers(kObserverAndBoard));
  auto before = std::make_unique<test::MqttSubscriber>(broker.port(), kStateTopic, "observer", "look");
  test::FixtureFile password("b0ard\n");
  test::PublisherProcess publisher(board(), to(broker, {"--interval", "60", "--username", "board",
                                                        "--password-file", password.path()}));
  ASSERT_TRUE(before->WaitForCount(kStateTopic, 20));
  // Mosquitto here keeps nothing on disk: a state it had acknowledged and not yet passed on would
  // die with it (QoS 1 ends at the broker). So the publisher is held while the broker passes on
  // what it has taken, until the subscriber hears nothing more; then the broker dies, and every
  // state from then on (and any it had not acknowledged) is the publisher's to keep and send again.
  publisher.Signal(SIGSTOP);
  for (std::size_t heard = 0; heard != before->payloads(kStateTopic).size();) {
    heard = before->payloads(kStateTopic).size();
    std::this_thread::sleep_for(300ms);
  }
  broker.Kill();
  publisher.Signal(SIGCONT);
  ASSERT_TRUE(publisher.WaitForErr("lost"));
  std::this_thread::sleep_for(700ms);
  broker.SetUsers(kObserverOnly);
  broker.Start();
  test::MqttSubscriber after(broker.port(), "envmon/#", "observer", "look");
  broker.SetUsers(kObserverAndBoard);
  ASSERT_TRUE(after.WaitForCount(kStatusTopic, 1)) << publisher.err();  // online again
  const std::size_t sent_before = before->payloads(kStateTopic).size();
  ASSERT_TRUE(StopAfter(publisher, after, 100));
  std::set<long> seen;
  for (const auto& payloads : {before->payloads(kStateTopic), after.payloads(kStateTopic)})
    for (long seq : seqs_of(payloads)) seen.insert(seq);
  const std::vector<long> all(seen.begin(), seen.end());
  EXPECT_EQ(all, from_to(1, all.back()));
  // The outage in board time: the states that came after it and were made before it ended.
  const json first_after = json::parse(after.payloads(kStateTopic).front());
  RecordProperty("states_before_outage", static_cast<int>(sent_before));
  RecordProperty("first_seq_after_outage", static_cast<int>(first_after["seq"].get<long>()));
  RecordProperty("states_total", static_cast<int>(all.back()));
}

TEST(PublishMqtt, AFullQueueDropsTheOldestAndTheNextStateSaysHowMany) {
  test::MosquittoBroker broker(WithUsers(kObserverOnly), /*start=*/false);
  test::FixtureFile password("b0ard\n");
  const BoardHours hours;
  std::vector<std::string> arguments{"--interval", "60", "--queue", "5", "--username", "board",
                                     "--password-file", password.path(), "--no-discovery"};
  for (const std::string& argument : hours.arguments()) arguments.push_back(argument);
  test::PublisherProcess publisher(board(), to(broker, arguments));
  ASSERT_TRUE(publisher.WaitForErr("mqtt: cannot reach"));
  ASSERT_TRUE(hours.WaitForThree()) << publisher.err();  // some 180 states, for a queue of 5
  broker.Start();
  test::MqttSubscriber subscriber(broker.port(), "envmon/#", "observer", "look");
  broker.SetUsers(kObserverAndBoard);
  ASSERT_TRUE(StopAfter(publisher, subscriber, 30));
  const std::vector<std::string> states = subscriber.payloads(kStateTopic);
  const json first = json::parse(states.front());
  ASSERT_TRUE(first.contains("dropped")) << states.front();
  EXPECT_GT(first["dropped"].get<long>(), 5);
  // Every state counts the seqs missing before it since the start, and no state is there without
  // its seq.
  for (std::size_t i = 0; i < states.size(); ++i) {
    const json body = json::parse(states[i]);
    EXPECT_EQ(body.value("dropped", 0L), body["seq"].get<long>() - static_cast<long>(i) - 1) << states[i];
  }
}

// Board time in microseconds (the trace's resolution) at which each report cycle began: its
// BME280 data read.
std::vector<long long> cycle_starts_us(const std::string& trace_path) {
  std::ifstream trace(trace_path);
  std::vector<long long> starts;
  for (std::string line; std::getline(trace, line);) {
    if (line.find(" w f7 ") == std::string::npos) continue;
    std::string seconds = line.substr(0, line.find(' '));
    seconds.erase(seconds.find('.'), 1);
    starts.push_back(std::stoll(seconds));
  }
  return starts;
}

// A broker that takes the connection and never answers must not hold up the cycle: the publisher
// makes every state of its board time, as many cycles as it makes with no broker at all in the
// same time, each as long, and stops when told. (How long a cycle takes on the real clock beside
// the monitor's is make bench's.)
TEST(PublishMqtt, ABrokerThatNeverAnswersLeavesTheCycleAlone) {
  test::SilentListener silent;
  test::FixtureFile alone_trace(""), publisher_trace("");
  auto traced = [](const test::FixtureFile& trace) {
    return std::map<std::string, std::string>{{"ENVMON_SIM_CLOCK", "virtual"},
                                              {"ENVMON_SIM_STOP_AFTER", "120"},
                                              {"ENVMON_SIM_TRACE", trace.path()}};
  };
  ASSERT_EQ(test::run_publisher(traced(alone_trace)).exit_status, 0);
  test::PublisherProcess publisher(traced(publisher_trace),
                                   {"--mqtt", silent.url(), "--node", "hall", "--interval", "0"});
  EXPECT_TRUE(exited_with(publisher.Wait(), 0)) << publisher.err();
  const std::vector<long long> published = cycle_starts_us(publisher_trace.path());
  const std::vector<long long> alone = cycle_starts_us(alone_trace.path());
  ASSERT_GE(alone.size(), 150u);
  EXPECT_EQ(published.size(), alone.size());
  // The first cycle begins after each program's own start-up: the periods are what must agree.
  auto periods = [](const std::vector<long long>& starts) {
    std::vector<long long> between;
    for (std::size_t i = 1; i < starts.size(); ++i) between.push_back(starts[i] - starts[i - 1]);
    return between;
  };
  EXPECT_EQ(periods(published), periods(alone));
}

TEST(PublishMqtt, StatesArriveOverTlsWithTheGivenCa) {
  test::Certificates certificates;
  test::BrokerOptions options;
  options.certificate_file = certificates.file("server.crt");
  options.key_file = certificates.file("server.key");
  test::MosquittoBroker broker(options);
  test::MqttSubscriber subscriber(broker.plain_port(), "envmon/#");
  test::PublisherProcess publisher(board("120"), to(broker, {"--ca-file", certificates.file("ca.crt")}));
  EXPECT_TRUE(exited_with(publisher.Wait(), 0));
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 12)) << publisher.err();
  EXPECT_EQ(seqs_of(subscriber.payloads(kStateTopic)), from_to(1, 12));
  EXPECT_NE(publisher.err().find("mqtt: connected to localhost:" + std::to_string(broker.port())),
            std::string::npos);
}

TEST(PublishMqtt, TheServiceCredentialLogsIn) {
  test::MosquittoBroker broker(WithUsers(kObserverAndBoard));
  test::MqttSubscriber subscriber(broker.port(), "envmon/#", "observer", "look");
  // systemd's credential folder holds the file under the name LoadCredential= gives it.
  char folder[] = "/tmp/envmon-credentials-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string credentials = folder;
  std::ofstream(credentials + "/mqtt-password") << "b0ard\n";
  std::map<std::string, std::string> environment = board("120");
  environment["CREDENTIALS_DIRECTORY"] = credentials;
  environment["ENVMON_USERNAME"] = "board";
  test::PublisherProcess publisher(environment, to(broker));
  EXPECT_TRUE(exited_with(publisher.Wait(), 0));
  ASSERT_TRUE(subscriber.WaitForCount(kStateTopic, 12)) << publisher.err();
  EXPECT_EQ(seqs_of(subscriber.payloads(kStateTopic)), from_to(1, 12));
  std::filesystem::remove_all(credentials);
}

TEST(PublishMqtt, AWrongPasswordIsOneLineAndItKeepsTrying) {
  test::MosquittoBroker broker(WithUsers(kObserverAndBoard));
  test::FixtureFile password("not-the-password\n");
  test::PublisherProcess publisher(
      board(), to(broker, {"--username", "board", "--password-file", password.path()}));
  const auto refusals = [&] {
    const std::string log = broker.log();
    std::size_t count = 0;
    for (auto at = log.find("not authorised"); at != std::string::npos; at = log.find("not authorised", at + 1))
      ++count;
    return count;
  };
  for (int wait = 0; wait < 150 && refusals() < 2; ++wait) std::this_thread::sleep_for(50ms);
  EXPECT_GE(refusals(), 2u) << broker.log();
  publisher.Signal(SIGINT);
  EXPECT_TRUE(exited_with(publisher.Wait(), 0));
  EXPECT_EQ(sorted_lines(publisher.err()),
            sorted_lines(std::string(kAllAnswer) + "envmon-publish-sim: mqtt: 127.0.0.1:" + std::to_string(broker.port()) +
                         " did not authorise envmon-hall as user 'board'; retrying\n"));
}

}  // namespace
