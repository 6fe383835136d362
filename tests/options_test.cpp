// envmon-publish's options from argv and an environment, without a process.
#include "options.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fixture_files.h"

namespace publisher {
namespace {

using Environment = std::map<std::string, std::string>;

std::variant<Options, ParseExit> Parse(std::vector<std::string> arguments,
                                       const Environment& environment = {}) {
  arguments.insert(arguments.begin(), "/usr/bin/envmon-publish");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const EnvironmentLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  std::vector<std::string> names;
  for (const auto& [name, value] : environment) names.push_back(name);
  return ParseOptions(static_cast<int>(arguments.size()), argv.data(), lookup, "1.2.3", names);
}

Options Parsed(std::vector<std::string> arguments, const Environment& environment = {}) {
  auto result = Parse(std::move(arguments), environment);
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << "status " << exit->status << ": " << exit->text;
    return {};
  }
  return std::get<Options>(result);
}

TEST(Options, DefaultsAreJsonLinesEveryCycle) {
  const Options options = Parsed({});
  EXPECT_TRUE(options.json_lines);
  EXPECT_FALSE(options.broker.has_value());
  EXPECT_FALSE(options.ca_file.has_value());
  EXPECT_FALSE(options.node.has_value());
  EXPECT_EQ(options.topic_prefix, "envmon");
  EXPECT_EQ(options.discovery_prefix, "homeassistant");
  EXPECT_TRUE(options.discovery);
  EXPECT_EQ(options.queue, 3600u);
  EXPECT_FALSE(options.username.has_value());
  EXPECT_FALSE(options.password_file.has_value());
  EXPECT_FALSE(options.voc_state.has_value());
}

TEST(Options, ABrokerMakesMqttTheOutputEveryTenSeconds) {
  const Options options = Parsed({"--mqtt", "mqtt://broker.lan"});
  EXPECT_FALSE(options.json_lines);
  EXPECT_EQ(options.interval_s, 10u);
  ASSERT_TRUE(options.broker.has_value());
  EXPECT_FALSE(options.broker->tls);
  EXPECT_EQ(options.broker->host, "broker.lan");
  EXPECT_EQ(options.broker->port, 1883);
}

TEST(Options, JsonAddsJsonLinesBesideTheBroker) {
  const Options options = Parsed({"--json"}, {{"ENVMON_MQTT", "mqtt://broker.lan"}});
  EXPECT_TRUE(options.json_lines);
  ASSERT_TRUE(options.broker.has_value());
  EXPECT_EQ(options.interval_s, 10u);
  EXPECT_EQ(Parsed({"--json", "--mqtt", "mqtt://b", "--interval", "30"}).interval_s, 30u);
  EXPECT_EQ(Parsed({"--mqtt", "mqtt://b", "--interval", "0"}).interval_s, 0u);
  // Without a broker JSON Lines is the output anyway.
  EXPECT_TRUE(Parsed({"--json"}).json_lines);
}

struct Broker {
  std::string name;
  std::string url;
  bool tls;
  std::string host;
  uint16_t port;
};

void PrintTo(const Broker& param, std::ostream* out) { *out << param.name; }

class BrokerUrl : public testing::TestWithParam<Broker> {};

TEST_P(BrokerUrl, Parses) {
  const Options options = Parsed({"--mqtt", GetParam().url});
  ASSERT_TRUE(options.broker.has_value());
  EXPECT_EQ(options.broker->tls, GetParam().tls);
  EXPECT_EQ(options.broker->host, GetParam().host);
  EXPECT_EQ(options.broker->port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BrokerUrl,
    testing::Values(Broker{"Plain", "mqtt://10.0.0.2", false, "10.0.0.2", 1883},
                    Broker{"PlainWithPort", "mqtt://localhost:1884", false, "localhost", 1884},
                    Broker{"Tls", "mqtts://broker.example.org", true, "broker.example.org", 8883},
                    Broker{"TlsWithPort", "mqtts://b:443/", true, "b", 443},
                    Broker{"Ipv6", "mqtt://[::1]", false, "::1", 1883},
                    Broker{"Ipv6WithPort", "mqtts://[fe80::1]:8884", true, "fe80::1", 8884},
                    Broker{"HighestPort", "mqtt://b:65535", false, "b", 65535}),
    [](const testing::TestParamInfo<Broker>& info) { return info.param.name; });

TEST(Options, EveryOptionHasItsEnvironmentForm) {
  const test::FixtureFile ca("-----BEGIN CERTIFICATE-----\n");
  const Options options = Parsed({}, {{"ENVMON_JSON", "true"},
                                      {"ENVMON_INTERVAL", "60"},
                                      {"ENVMON_MQTT", "mqtts://b"},
                                      {"ENVMON_CA_FILE", ca.path()},
                                      {"ENVMON_NODE", "attic"},
                                      {"ENVMON_TOPIC_PREFIX", "lab/boards"},
                                      {"ENVMON_DISCOVERY_PREFIX", "ha"},
                                      {"ENVMON_NO_DISCOVERY", "yes"},
                                      {"ENVMON_QUEUE", "100"},
                                      {"ENVMON_USERNAME", "board"},
                                      {"ENVMON_PASSWORD_FILE", "/etc/envmon/pw"},
                                      {"ENVMON_VOC_STATE", "/var/tmp/voc"},
                                      {"ENVMON_CALIBRATION", "/var/tmp/calibration"},
                                      {"ENVMON_ALTITUDE", "412.5"},
                                      {"ENVMON_REFERENCE_TOPIC", "zigbee2mqtt/hall"},
                                      {"ENVMON_REFERENCE_TEMPLATE", "{{ value_json.air.temp }}"}});
  EXPECT_TRUE(options.json_lines);
  EXPECT_EQ(options.interval_s, 60u);
  EXPECT_TRUE(options.broker->tls);
  EXPECT_EQ(options.ca_file, ca.path());
  EXPECT_EQ(options.node, "attic");
  EXPECT_EQ(options.topic_prefix, "lab/boards");
  EXPECT_EQ(options.discovery_prefix, "ha");
  EXPECT_FALSE(options.discovery);
  EXPECT_EQ(options.queue, 100u);
  EXPECT_EQ(options.username, "board");
  EXPECT_EQ(options.password_file, "/etc/envmon/pw");
  EXPECT_EQ(options.voc_state, "/var/tmp/voc");
  EXPECT_EQ(options.calibration, "/var/tmp/calibration");
  EXPECT_EQ(options.altitude_m, 412.5);
  EXPECT_EQ(options.reference_topic, "zigbee2mqtt/hall");
  EXPECT_EQ(options.reference_fields, (std::vector<std::string>{"air", "temp"}));
}

TEST(Options, TheCommandLineWinsOverTheEnvironment) {
  const Environment environment{
      {"ENVMON_MQTT", "mqtt://b"}, {"ENVMON_TOPIC_PREFIX", "from-env"}, {"ENVMON_QUEUE", "5"}};
  const Options options = Parsed({"--topic-prefix", "from-cli"}, environment);
  EXPECT_EQ(options.topic_prefix, "from-cli");
  EXPECT_EQ(options.queue, 5u);
  // A bad environment value under a good command-line one is never looked at.
  EXPECT_EQ(Parsed({"--mqtt", "mqtt://b", "--queue", "7"}, {{"ENVMON_QUEUE", "lots"}}).queue, 7u);
}

TEST(Options, AnEmptyEnvironmentValueIsUnset) {
  const Options options = Parsed({}, {{"ENVMON_MQTT", ""}, {"ENVMON_QUEUE", ""}});
  EXPECT_FALSE(options.broker.has_value());
  EXPECT_TRUE(options.json_lines);
  EXPECT_EQ(options.queue, 3600u);
}

TEST(Options, FlagForms) {
  const Environment broker{{"ENVMON_MQTT", "mqtt://b"}};
  EXPECT_FALSE(Parsed({"--no-discovery"}, broker).discovery);
  EXPECT_TRUE(Parsed({"--no-discovery=false"}, broker).discovery);
  EXPECT_FALSE(Parsed({}, {{"ENVMON_MQTT", "mqtt://b"}, {"ENVMON_NO_DISCOVERY", "1"}}).discovery);
  EXPECT_TRUE(Parsed({}, {{"ENVMON_MQTT", "mqtt://b"}, {"ENVMON_NO_DISCOVERY", "false"}}).discovery);
  EXPECT_TRUE(Parsed({"--json"}, broker).json_lines);
  EXPECT_FALSE(Parsed({"--json=false"}, broker).json_lines);
  EXPECT_TRUE(Parsed({}, {{"ENVMON_MQTT", "mqtt://b"}, {"ENVMON_JSON", "yes"}}).json_lines);
  EXPECT_FALSE(Parsed({}, {{"ENVMON_MQTT", "mqtt://b"}, {"ENVMON_JSON", "0"}}).json_lines);
}

// A one-off action: on the command line alone, so that a service's environment file cannot make
// every start remove the board from Home Assistant.
TEST(Options, RemoveDiscoveryIsTheCommandLinesOnly) {
  EXPECT_FALSE(Parsed({"--mqtt", "mqtt://b"}).remove_discovery);
  EXPECT_TRUE(Parsed({"--mqtt", "mqtt://b", "--remove-discovery"}).remove_discovery);
  // Its environment form names no option, as a typo does.
  const auto from_environment = Parse({"--mqtt", "mqtt://b"}, {{"ENVMON_REMOVE_DISCOVERY", "1"}});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(from_environment));
  EXPECT_TRUE(std::get<ParseExit>(from_environment)
                  .text.starts_with("envmon-publish: ENVMON_REMOVE_DISCOVERY: no such option"));
}

TEST(Options, TheServiceDirectoriesGiveTheDefaultFiles) {
  const Environment service{{"ENVMON_MQTT", "mqtt://b"},
                            {"STATE_DIRECTORY", "/var/lib/envmon:/var/lib/other"},
                            {"CREDENTIALS_DIRECTORY", "/run/credentials/envmon-publish.service"}};
  const Options options = Parsed({"--username", "board"}, service);
  EXPECT_EQ(options.voc_state, "/var/lib/envmon/voc-state");
  EXPECT_EQ(options.calibration, "/var/lib/envmon/calibration");
  EXPECT_EQ(options.password_file, "/run/credentials/envmon-publish.service/mqtt-password");
  // Without a user name there is nobody to send the password for.
  EXPECT_FALSE(Parsed({}, service).password_file.has_value());
  const Options given =
      Parsed({"--username", "u", "--password-file", "/pw", "--voc-state", "/v"}, service);
  EXPECT_EQ(given.password_file, "/pw");
  EXPECT_EQ(given.voc_state, "/v");
}

TEST(Options, HelpAndVersionGoToStdoutWithStatusZero) {
  const auto help = std::get<ParseExit>(Parse({"--help"}));
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"Usage: envmon-publish", "--json", "--interval SECONDS",
                           "--mqtt URL", "--password-file FILE", "--no-discovery", "ENVMON_"}) {
    EXPECT_NE(help.text.find(text), std::string::npos) << text;
  }
  const auto version = std::get<ParseExit>(Parse({"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, "envmon-publish 1.2.3\n");
}

struct BadCase {
  std::string name;
  std::vector<std::string> arguments;
  Environment environment;
  std::string message;  // after "envmon-publish: "
};

void PrintTo(const BadCase& param, std::ostream* out) { *out << param.name; }

class BadOption : public testing::TestWithParam<BadCase> {};

TEST_P(BadOption, OneLineNamingItAndStatusTwo) {
  const auto result = Parse(GetParam().arguments, GetParam().environment);
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  const ParseExit& exit = std::get<ParseExit>(result);
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.text, "envmon-publish: " + GetParam().message + "\n");
}

const std::string kUse = "; use mqtt://host[:port] or mqtts://host[:port]";
const std::string kNoCredentials =
    ": credentials do not belong in the URL; use --username and --password-file";
const std::string kNoPort = " is not a number from 1 to 65535";
const std::string kNotATopicPrefix =
    ": a topic prefix has no empty level (no leading, trailing or double '/')";
const std::string kWildcard = ": '+' and '#' are wildcards, not allowed in a topic";
const std::string kNoSuchOption =
    ": no such option; the options' variables are ENVMON_JSON, ENVMON_INTERVAL, ENVMON_MQTT, "
    "ENVMON_CA_FILE, ENVMON_NODE, ENVMON_TOPIC_PREFIX, ENVMON_DISCOVERY_PREFIX, "
    "ENVMON_NO_DISCOVERY, ENVMON_QUEUE, ENVMON_USERNAME, ENVMON_PASSWORD_FILE, ENVMON_VOC_STATE, "
    "ENVMON_HISTORY, ENVMON_HISTORY_INTERVAL, ENVMON_HISTORY_DAYS, ENVMON_HTTP, "
    "ENVMON_CALIBRATION, ENVMON_DECLINATION, ENVMON_ALTITUDE, ENVMON_REFERENCE_TOPIC, "
    "ENVMON_REFERENCE_TEMPLATE";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOption,
    testing::Values(
        BadCase{"UnknownOption", {"--colour"}, {}, "unknown option '--colour'"},
        BadCase{"AltitudeInFeet", {"--altitude", "1200ft"}, {},
                "--altitude: '1200ft' is not a height in metres from -500 to 9000"},
        BadCase{"AltitudeInOrbit", {}, {{"ENVMON_ALTITUDE", "400000"}},
                "ENVMON_ALTITUDE: '400000' is not a height in metres from -500 to 9000"},
        BadCase{"ReferenceWithoutBroker", {"--reference-topic", "a/b"}, {},
                "--reference-topic: needs a broker (--mqtt URL)"},
        BadCase{"ReferenceWildcard",
                {"--reference-topic", "zigbee2mqtt/+", "--mqtt", "mqtt://b"},
                {},
                "--reference-topic: 'zigbee2mqtt/+'" + kWildcard},
        BadCase{"ReferenceNotUtf8",
                {"--reference-topic", "room/\xff", "--mqtt", "mqtt://b"},
                {},
                "--reference-topic: 'room/\\xff' is not valid UTF-8 (or holds a control character)"},
        BadCase{"TemplateWithoutReference",
                {"--reference-template", "{{ value_json.t }}", "--mqtt", "mqtt://b"},
                {},
                "--reference-template: needs a reference (--reference-topic TOPIC)"},
        BadCase{"TemplateFilter",
                {"--reference-topic", "a/b", "--reference-template", "{{ value_json.t | float }}",
                 "--mqtt", "mqtt://b"},
                {},
                "--reference-template: '{{ value_json.t | float }}' is not of the form "
                "'{{ value_json.FIELD }}'"},
        BadCase{"ShortOption", {"-o", "json"}, {}, "unknown option '-o'"},
        BadCase{"StrayArgument", {"json"}, {}, "unexpected argument 'json'"},
        BadCase{"ArgumentAfterDashes", {"--", "json"}, {}, "unexpected argument 'json'"},
        BadCase{"FlagValue",
                {"--no-discovery=maybe"},
                {},
                "--no-discovery: 'maybe' is not true or false"},
        BadCase{"MissingValue", {"--interval"}, {}, "--interval: needs a value"},
        BadCase{"EmptyValue", {"--username="}, {}, "--username: needs a value"},
        BadCase{"Twice", {"--queue", "1", "--queue", "2"}, {}, "--queue: given more than once"},
        BadCase{"OutputIsGone", {"--output", "json"}, {}, "unknown option '--output'"},
        BadCase{"RemoveDiscoveryWithoutBroker",
                {"--remove-discovery"},
                {},
                "--remove-discovery: needs a broker (--mqtt URL)"},
        BadCase{"IntervalWithoutBroker",
                {"--interval", "30"},
                {},
                "--interval: needs a broker (--mqtt URL)"},
        BadCase{"IntervalWord",
                {"--interval", "ten", "--mqtt", "mqtt://b"},
                {},
                "--interval: 'ten' is not a whole number of seconds from 0 to 86400"},
        BadCase{"IntervalNegative",
                {"--interval=-1", "--mqtt", "mqtt://b"},
                {},
                "--interval: '-1' is not a whole number of seconds from 0 to 86400"},
        BadCase{"IntervalFraction",
                {"--interval", "1.5", "--mqtt", "mqtt://b"},
                {},
                "--interval: '1.5' is not a whole number of seconds from 0 to 86400"},
        BadCase{"IntervalAboveADay",
                {"--interval", "86401", "--mqtt", "mqtt://b"},
                {},
                "--interval: '86401' is not a whole number of seconds from 0 to 86400"},
        BadCase{"UrlScheme",
                {"--mqtt", "tcp://b"},
                {},
                "--mqtt: 'tcp://b': unsupported scheme 'tcp'" + kUse},
        BadCase{"UrlNoHost", {"--mqtt", "mqtt://"}, {}, "--mqtt: 'mqtt://': no host" + kUse},
        BadCase{"UrlPortZero",
                {"--mqtt", "mqtt://b:0"},
                {},
                "--mqtt: 'mqtt://b:0': port '0'" + kNoPort},
        BadCase{"UrlPortTooHigh",
                {"--mqtt", "mqtt://b:65536"},
                {},
                "--mqtt: 'mqtt://b:65536': port '65536'" + kNoPort},
        BadCase{
            "UrlEmptyPort", {"--mqtt", "mqtt://b:"}, {}, "--mqtt: 'mqtt://b:': port ''" + kNoPort},
        BadCase{"UrlPath",
                {"--mqtt", "mqtt://b/topic"},
                {},
                "--mqtt: 'mqtt://b/topic': a broker URL has no path" + kUse},
        BadCase{"UrlOpenBracket",
                {"--mqtt", "mqtt://[::1"},
                {},
                "--mqtt: 'mqtt://[::1': unclosed '[' around an IPv6 address"},
        BadCase{"UrlSpaceInHost",
                {"--mqtt", "mqtt://my host"},
                {},
                "--mqtt: 'mqtt://my host': 'my host' is not a host name or an address"},
        BadCase{"UrlNotIpv6",
                {"--mqtt", "mqtt://[::g]"},
                {},
                "--mqtt: 'mqtt://[::g]': '::g' is not an IPv6 address"},
        BadCase{"UrlCredentials", {"--mqtt", "mqtt://u:secret@b"}, {}, "--mqtt" + kNoCredentials},
        BadCase{"CaFileWithoutTls",
                {"--mqtt", "mqtt://b", "--ca-file", "ca.pem"},
                {},
                "--ca-file: a CA file is only used with an mqtts:// broker"},
        BadCase{"CaFileUnreadable",
                {"--mqtt", "mqtts://b", "--ca-file", "/nonexistent/ca.pem"},
                {},
                "--ca-file: cannot read CA file '/nonexistent/ca.pem': No such file or directory"},
        BadCase{"NodeWithDot",
                {"--node", "pi.local", "--mqtt", "mqtt://b"},
                {},
                "--node: 'pi.local': a node name takes only letters, digits, '-' and '_'"},
        BadCase{"TopicWildcard",
                {"--topic-prefix", "lab/+", "--mqtt", "mqtt://b"},
                {},
                "--topic-prefix: 'lab/+'" + kWildcard},
        BadCase{"TopicLeadingSlash",
                {"--topic-prefix", "/lab", "--mqtt", "mqtt://b"},
                {},
                "--topic-prefix: '/lab'" + kNotATopicPrefix},
        BadCase{"TopicEmptyLevel",
                {"--topic-prefix", "a//b", "--mqtt", "mqtt://b"},
                {},
                "--topic-prefix: 'a//b'" + kNotATopicPrefix},
        BadCase{"DiscoveryWildcard",
                {"--discovery-prefix", "#", "--mqtt", "mqtt://b"},
                {},
                "--discovery-prefix: '#'" + kWildcard},
        BadCase{"QueueZero",
                {"--queue", "0", "--mqtt", "mqtt://b"},
                {},
                "--queue: '0' is not a number of states from 1 to 1000000"},
        BadCase{"QueueTooLong",
                {"--queue", "1000001", "--mqtt", "mqtt://b"},
                {},
                "--queue: '1000001' is not a number of states from 1 to 1000000"},
        BadCase{"PasswordOnCommandLine",
                {"--password", "secret"},
                {},
                "--password: not taken on the command line, where every user can read it; use "
                "--password-file"},
        BadCase{"PasswordWithEquals",
                {"--password=secret"},
                {},
                "--password: not taken on the command line, where every user can read it; use "
                "--password-file"},
        BadCase{"PasswordFileWithoutUser",
                {"--password-file", "/pw", "--mqtt", "mqtt://b"},
                {},
                "--password-file: needs a user name (--username)"},
        BadCase{"EnvInterval",
                {"--mqtt", "mqtt://b"},
                {{"ENVMON_INTERVAL", "abc"}},
                "ENVMON_INTERVAL: 'abc' is not a whole number of seconds from 0 to 86400"},
        BadCase{"EnvIntervalWithoutBroker",
                {},
                {{"ENVMON_INTERVAL", "60"}},
                "ENVMON_INTERVAL: needs a broker (--mqtt URL)"},
        BadCase{"EnvJson",
                {},
                {{"ENVMON_JSON", "maybe"}},
                "ENVMON_JSON: 'maybe' is not 1, true, yes, 0, false or no"},
        BadCase{"EnvNoDiscovery",
                {"--mqtt", "mqtt://b"},
                {{"ENVMON_NO_DISCOVERY", "maybe"}},
                "ENVMON_NO_DISCOVERY: 'maybe' is not 1, true, yes, 0, false or no"},
        BadCase{"EnvUrlCredentials",
                {},
                {{"ENVMON_MQTT", "mqtts://u:secret@b:8883"}},
                "ENVMON_MQTT" + kNoCredentials},
        // Options of the broker's given without one, each a mistake rather than a setting.
        BadCase{"CaFileWithoutBroker",
                {"--ca-file", "/etc/envmon/ca.crt"},
                {},
                "--ca-file: needs a broker (--mqtt URL)"},
        BadCase{"NodeWithoutBroker",
                {"--node", "kitchen"},
                {},
                "--node: needs a broker (--mqtt URL) or a web server (--http ADDR:PORT)"},
        BadCase{"EnvUsernameWithoutBroker",
                {},
                {{"ENVMON_USERNAME", "kitchen"}},
                "ENVMON_USERNAME: needs a broker (--mqtt URL)"},
        BadCase{"NoDiscoveryWithoutBroker",
                {"--no-discovery"},
                {},
                "--no-discovery: needs a broker (--mqtt URL)"},
        // A typo in an environment file, in either letter case.
        BadCase{"EnvTypo", {}, {{"ENVMON_INTERVALL", "60"}}, "ENVMON_INTERVALL" + kNoSuchOption},
        BadCase{"EnvLowerCase", {}, {{"envmon_mqtt", "mqtt://b"}}, "envmon_mqtt" + kNoSuchOption},
        BadCase{"EnvCaFileWithoutTls",
                {"--mqtt", "mqtt://b"},
                {{"ENVMON_CA_FILE", "ca.pem"}},
                "ENVMON_CA_FILE: a CA file is only used with an mqtts:// broker"},
        BadCase{"HistoryIntervalZero",
                {"--history", "h.sqlite", "--history-interval", "0"},
                {},
                "--history-interval: '0' is not a whole number of seconds from 1 to 86400"},
        BadCase{"HistoryDaysWord",
                {"--history", "h.sqlite", "--history-days", "month"},
                {},
                "--history-days: 'month' is not a whole number of days from 1 to 3650"},
        BadCase{"HistoryDaysWithoutHistory",
                {"--history-days", "7"},
                {},
                "--history-days: needs a history file (--history FILE)"},
        BadCase{
            "HttpWithoutPort", {"--http", "127.0.0.1"}, {}, "--http: '127.0.0.1' is not ADDR:PORT"},
        BadCase{"EnvHttpBadPort",
                {},
                {{"ENVMON_HTTP", ":80800"}},
                "ENVMON_HTTP: '80800' is not a port from 0 to 65535"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace publisher
