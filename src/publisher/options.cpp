/*
 * Builds the run's Options from the command line and the environment, or a ParseExit that ends the
 * program. ParseOptions registers the table from MakeSettings with CLI11, which writes the command
 * line's values into that same table. Interpret then fills the gaps from the environment, checks
 * values and combinations, and derives defaults such as the paths in systemd's directories. The
 * first problem found ends the work: Interpret reports it as Bad, and ParseOptions puts the
 * program's name in front. The table has to stay in place while CLI11 parses, because CLI11 keeps
 * references to its strings.
 */
#include "options.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "listen_address.h"
#include "mqtt_quoted.h"
#include "mqtt_text.h"
#include "mqtt_topics.h"
#include "mqtt_url.h"
#include "reference_thermometer.h"
#include "unknown_variable.h"

namespace publisher {
namespace {

// The lowest and highest places a board may stand: the Dead Sea's shore, above any town.
constexpr double kLowestAltitudeM = -500.0;
constexpr double kHighestAltitudeM = 9000.0;

// A day: a state less often than that no longer describes a room.
constexpr unsigned kMaxIntervalS = 86'400;
// Ten years of rows: more would outgrow any SD card.
constexpr unsigned kMaxHistoryDays = 3650;
// About 600 MB of states at their typical size; more is no longer a queue for an outage.
constexpr std::size_t kMaxQueue = 1'000'000;

// One option that takes a value, or the one flag. `text` holds what the command line gave.
struct Setting {
  // Serves both as the name CLI11 registers and as the name to blame when the value came from the
  // command line.
  const char* option;
  const char* variable;
  // The placeholder shown in the help. An empty one marks a flag, and ParseOptions decides by it
  // how to register the setting.
  const char* type;
  const char* help;
  std::string text{};
  // Set by ParseOptions when it registers the option; Resolve reads it, so registration must come
  // first.
  CLI::Option* cli = nullptr;
  std::string source{};  // the name to blame in a message: the option or the variable

  // The command line's value, else the environment's; false when neither gave one.
  bool Resolve(const EnvironmentLookup& environment) {
    // count() tells whether the option was given at all, whatever its value, so "--json=false"
    // still wins over ENVMON_JSON=1.
    if (cli->count() > 0) {
      source = option;
      return true;
    }
    std::optional<std::string> value = environment(variable);
    if (!value || value->empty()) return false;
    // Overwrites whatever the parser left in `text`, such as the "false" of a flag that was not
    // given.
    text = std::move(*value);
    source = variable;
    return true;
  }
};

// Each value is the position of its row in MakeSettings, so the two lists must keep the same
// order. A new setting needs an entry here before kSettingCount and a row at the same place there;
// otherwise values would be read under another option's name.
enum SettingIndex {
  kJson,
  kInterval,
  kMqtt,
  kCaFile,
  kNode,
  kTopicPrefix,
  kDiscoveryPrefix,
  kNoDiscovery,
  kQueue,
  kUsername,
  kPasswordFile,
  kVocState,
  kHistory,
  kHistoryInterval,
  kHistoryDays,
  kHttp,
  kCalibration,
  kDeclination,
  kAltitude,
  kReferenceTopic,
  kReferenceTemplate,
  kSettingCount
};

// The rows follow SettingIndex. An empty third string makes a row a flag. The defaults named in
// the help are plain text: the values in force are those of the members of Options, so both have
// to change together.
std::array<Setting, kSettingCount> MakeSettings() {
  return {{
      {"--json", "ENVMON_JSON", "",
       "one record per cycle as a JSON line on stdout beside the other outputs (without a "
       "broker, a history or a web server, the only output)"},
      {"--interval", "ENVMON_INTERVAL", "SECONDS",
       "a state to the broker once per SECONDS, the means of its cycles (0: every cycle; "
       "default 10)"},
      {"--mqtt", "ENVMON_MQTT", "URL", "broker: mqtt://host[:port] or mqtts://host[:port] (TLS)"},
      {"--ca-file", "ENVMON_CA_FILE", "FILE",
       "certificate authority for mqtts:// (default: the system's)"},
      {"--node", "ENVMON_NODE", "NAME", "this board's name in topics (default: the host name)"},
      {"--topic-prefix", "ENVMON_TOPIC_PREFIX", "PREFIX",
       "topics under PREFIX/<node> (default envmon)"},
      {"--discovery-prefix", "ENVMON_DISCOVERY_PREFIX", "PREFIX",
       "Home Assistant discovery prefix (default homeassistant)"},
      {"--no-discovery", "ENVMON_NO_DISCOVERY", "", "send no Home Assistant discovery configs"},
      {"--queue", "ENVMON_QUEUE", "N", "states kept while the broker is away (default 3600)"},
      {"--username", "ENVMON_USERNAME", "NAME", "user name at the broker"},
      {"--password-file", "ENVMON_PASSWORD_FILE", "FILE",
       "the broker password, first line of FILE (default: the service's credential mqtt-password)"},
      {"--voc-state", "ENVMON_VOC_STATE", "FILE",
       "where the VOC index keeps its learning (default: $STATE_DIRECTORY/voc-state)"},
      {"--history", "ENVMON_HISTORY", "FILE", "keep a history of the readings in FILE (SQLite)"},
      {"--history-interval", "ENVMON_HISTORY_INTERVAL", "SECONDS",
       "one history row, the mean of its cycles, per SECONDS (default 10)"},
      {"--history-days", "ENVMON_HISTORY_DAYS", "DAYS",
       "days the history keeps its rows (default 30); minute means are kept a year"},
      {"--http", "ENVMON_HTTP", "ADDR:PORT",
       "serve the page, its live readings, the history and /metrics on ADDR:PORT (e.g. "
       "127.0.0.1:8080, or :8080 for every interface)"},
      {"--calibration", "ENVMON_CALIBRATION", "FILE",
       "the board's calibration, as envmon-publish calibrate made it (default: "
       "$STATE_DIRECTORY/calibration)"},
      {"--declination", "ENVMON_DECLINATION", "DEGREES",
       "magnetic north's angle east of true north here (west negative), so that heading_deg is "
       "from true north (default 0)"},
      {"--altitude", "ENVMON_ALTITUDE", "METRES",
       "the board's height above sea level: adds the sea-level pressure"},
      {"--reference-topic", "ENVMON_REFERENCE_TOPIC", "TOPIC",
       "another thermometer's state in the same room on the broker: calibrates the board as it runs"},
      {"--reference-template", "ENVMON_REFERENCE_TEMPLATE", "TEMPLATE",
       "the reference's field of a JSON payload, as '{{ value_json.temperature }}' (default: the "
       "payload is the number)"},
  }};
}

// A failed value or combination: its message, without the program name.
struct Bad {
  // A type of its own, so that a failure can be told from a result in a std::variant.
  std::string message;
};

// Takes a number only when it fills the whole text and lies from `low` to `high`, both included.
// from_chars skips no white space and accepts no '+', so "10s", " 10" and "+10" all give nullopt,
// and so does a number too large for the type.
template <typename Number>
std::optional<Number> WholeNumber(const std::string& text, Number low, Number high) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || text[0] == '-' || ec != std::errc() || ptr != end) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Like WholeNumber, but with a fraction. The fixed format knows no exponent: "1e3" stops at the
// 'e' and is refused as unfinished. The range test is written as a negated "inside", because every
// comparison with NaN is false and "nan" would slip through a test for "outside".
std::optional<double> Decimal(const std::string& text, double low, double high) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != end || !(value >= low && value <= high))
    return std::nullopt;
  return value;
}

// Exact spellings only: "TRUE" or "on" gives nullopt, which the caller reports instead of taking
// it for false.
std::optional<bool> Truth(const std::string& text) {
  if (text == "1" || text == "true" || text == "yes") return true;
  if (text == "0" || text == "false" || text == "no") return false;
  return std::nullopt;
}

// The first of the directories systemd lists, colon-separated, in $STATE_DIRECTORY and the like.
std::optional<std::string> ServiceDirectory(const EnvironmentLookup& environment,
                                            const char* variable) {
  std::optional<std::string> list = environment(variable);
  if (!list || list->empty()) return std::nullopt;
  // For "/var/lib/a:/var/lib/b" this is "/var/lib/a". Without a colon find gives npos, and substr
  // then returns the whole text.
  return list->substr(0, list->find(':'));
}

// Every setting is resolved before the first check, because the checks ask about each other's
// settings. The order after that matters too: the broker comes before all that needs one, the user
// name before the password file, the history before its interval and days, and the reference topic
// before its template. Options keeps its own default wherever nothing was given.
std::variant<Options, Bad> Interpret(std::array<Setting, kSettingCount>& settings,
                                     const EnvironmentLookup& environment) {
  Options options;
  std::array<bool, kSettingCount> given{};
  for (int i = 0; i < kSettingCount; ++i) given[i] = settings[i].Resolve(environment);
  const auto is = [&](SettingIndex i) -> const std::string& { return settings[i].source; };
  const auto value = [&](SettingIndex i) -> const std::string& { return settings[i].text; };

  // The MQTT units' own checks; a message names the option or the variable that gave the value.
  const auto blame = [&](SettingIndex i, const std::string& message) {
    return Bad{is(i) + ": " + message};
  };

  // A flag that was not given is false without a look at its text. One from the environment
  // carries the user's own words, so anything Truth does not know becomes a message.
  const auto flag = [&](SettingIndex i) -> std::variant<bool, Bad> {
    if (!given[i]) return false;
    const std::optional<bool> on = Truth(value(i));
    if (!on) return Bad{is(i) + ": " + Quoted(value(i)) + " is not 1, true, yes, 0, false or no"};
    return *on;
  };

  // An unset broker is no error in itself; `options.broker` then stays empty, and the later checks
  // read that as "no broker".
  if (given[kMqtt]) {
    std::string error;
    options.broker = ParseBrokerUrl(value(kMqtt), &error);
    if (!options.broker) return blame(kMqtt, error);
  }
  // Options of the broker's alone, given without one: a mistake to say, not to pass over.
  // The node also names the board in the web server's metrics.
  if (given[kNode] && !options.broker && !given[kHttp])
    return Bad{is(kNode) + ": needs a broker (--mqtt URL) or a web server (--http ADDR:PORT)"};
  // Being given is what counts, not the value: ENVMON_NO_DISCOVERY=0 without a broker is refused
  // as well. The CA file check below dereferences `options.broker` and relies on this loop having
  // run.
  for (const SettingIndex broker_only : {kInterval, kCaFile, kTopicPrefix, kDiscoveryPrefix,
                                         kNoDiscovery, kQueue, kUsername, kPasswordFile}) {
    if (given[broker_only] && !options.broker) {
      return Bad{is(broker_only) + ": needs a broker (--mqtt URL)"};
    }
  }
  const std::variant<bool, Bad> json = flag(kJson);
  if (const Bad* bad = std::get_if<Bad>(&json)) return *bad;
  const bool json_asked = std::get<bool>(json);
  if (given[kInterval]) {
    // Zero is allowed here and means every cycle, unlike the history's interval, which starts at
    // 1.
    const auto interval = WholeNumber<unsigned>(value(kInterval), 0, kMaxIntervalS);
    if (!interval) {
      return Bad{is(kInterval) + ": " + Quoted(value(kInterval)) +
                 " is not a whole number of seconds from 0 to " + std::to_string(kMaxIntervalS)};
    }
    options.interval_s = *interval;
  }
  if (given[kCaFile]) {
    if (auto error = CheckCaFile(*options.broker, value(kCaFile))) return blame(kCaFile, *error);
    options.ca_file = value(kCaFile);
  }
  if (given[kNode]) {
    if (auto error = CheckNode(value(kNode))) return blame(kNode, *error);
    options.node = value(kNode);
  }
  // Both prefixes follow the same rules, so one loop checks them and writes through a pointer to
  // the member. A refused prefix leaves its default untouched, though the whole result is dropped
  // then anyway.
  for (const auto& [index, target] : {std::pair{kTopicPrefix, &options.topic_prefix},
                                      std::pair{kDiscoveryPrefix, &options.discovery_prefix}}) {
    if (!given[index]) continue;
    if (auto error = CheckTopicPrefix(value(index))) return blame(index, *error);
    *target = value(index);
  }
  const std::variant<bool, Bad> no_discovery = flag(kNoDiscovery);
  if (const Bad* bad = std::get_if<Bad>(&no_discovery)) return *bad;
  // The option is worded as a denial and the member as a permission, hence the negation: not given
  // means that discovery is on.
  options.discovery = !std::get<bool>(no_discovery);
  if (given[kQueue]) {
    const auto queue = WholeNumber<std::size_t>(value(kQueue), 1, kMaxQueue);
    if (!queue) {
      return Bad{is(kQueue) + ": " + Quoted(value(kQueue)) +
                 " is not a number of states from 1 to " + std::to_string(kMaxQueue)};
    }
    options.queue = *queue;
  }
  if (given[kUsername]) {
    // libmosquitto would check it only on connecting, and then connect without it.
    if (auto problem = MqttStringProblem(value(kUsername))) {
      return blame(kUsername, Quoted(value(kUsername)) + " " + *problem);
    }
    options.username = value(kUsername);
  }
  if (given[kPasswordFile]) {
    // A password file from the user without a user name is an error. The service's credential
    // below is only a default, so without a user name it is passed over in silence.
    if (!options.username) return Bad{is(kPasswordFile) + ": needs a user name (--username)"};
    options.password_file = value(kPasswordFile);
  } else if (options.username) {
    if (auto credentials = ServiceDirectory(environment, "CREDENTIALS_DIRECTORY")) {
      // Only the path is put together here; whether the file exists is not checked.
      options.password_file = *credentials + "/mqtt-password";
    }
  }
  if (given[kHistory]) options.history = value(kHistory);
  // The limit is part of each tuple: 86400 for the seconds, 3650 for the days. A malformed number
  // is reported before a missing history file, so "--history-days 0" alone is blamed for its
  // value.
  for (const auto& [index, target, high, what] :
       {std::tuple{kHistoryInterval, &options.history_interval_s, kMaxIntervalS, "seconds"},
        std::tuple{kHistoryDays, &options.history_days, kMaxHistoryDays, "days"}}) {
    if (!given[index]) continue;
    const auto number = WholeNumber<unsigned>(value(index), 1, high);
    if (!number) {
      return Bad{is(index) + ": " + Quoted(value(index)) + " is not a whole number of " + what +
                 " from 1 to " + std::to_string(high)};
    }
    if (!options.history) return Bad{is(index) + ": needs a history file (--history FILE)"};
    *target = *number;
  }
  if (given[kHttp]) {
    std::string error;
    // The parsed address is dropped, since only the verdict is wanted here; Options carries the
    // text as the user wrote it.
    if (!ParseListenAddress(value(kHttp), &error)) return blame(kHttp, error);
    options.http = value(kHttp);
  }
  // Without any other output, the records go to stdout; beside others only when asked for.
  options.json_lines = json_asked || (!options.broker && !options.history && !options.http);
  // A file the user names wins; otherwise the service's state directory gives the path, and
  // outside a service with such a directory the member stays empty. The VOC state below is chosen
  // in the same way.
  if (given[kCalibration]) {
    options.calibration = value(kCalibration);
  } else if (auto state = ServiceDirectory(environment, "STATE_DIRECTORY")) {
    options.calibration = *state + "/calibration";
  }
  if (given[kDeclination]) {
    const auto degrees = Decimal(value(kDeclination), -180.0, 180.0);
    if (!degrees) {
      return Bad{is(kDeclination) + ": " + Quoted(value(kDeclination)) +
                 " is not a number of degrees from -180 to 180"};
    }
    options.declination_deg = *degrees;
  }
  if (given[kVocState]) {
    options.voc_state = value(kVocState);
  } else if (auto state = ServiceDirectory(environment, "STATE_DIRECTORY")) {
    options.voc_state = *state + "/voc-state";
  }
  if (given[kAltitude]) {
    const auto metres = Decimal(value(kAltitude), kLowestAltitudeM, kHighestAltitudeM);
    // The message spells out -500 and 9000, so it has to change along with kLowestAltitudeM and
    // kHighestAltitudeM.
    if (!metres) {
      return Bad{is(kAltitude) + ": " + Quoted(value(kAltitude)) +
                 " is not a height in metres from -500 to 9000"};
    }
    options.altitude_m = *metres;
  }
  if (given[kReferenceTopic]) {
    // The reference is read from the same broker as the states go to, so it can't stand without
    // --mqtt.
    if (!options.broker) return Bad{is(kReferenceTopic) + ": needs a broker (--mqtt URL)"};
    if (auto error = CheckTopic(value(kReferenceTopic))) return blame(kReferenceTopic, *error);
    options.reference_topic = value(kReferenceTopic);
  }
  if (given[kReferenceTemplate]) {
    if (!options.reference_topic)
      return Bad{is(kReferenceTemplate) + ": needs a reference (--reference-topic TOPIC)"};
    // An empty `reference_fields` means that the payload itself is the number, so a template that
    // can't be read has to be an error and not an empty list.
    std::optional<std::vector<std::string>> fields = TemplateFields(value(kReferenceTemplate));
    if (!fields)
      return Bad{is(kReferenceTemplate) + ": " + Quoted(value(kReferenceTemplate)) +
                 " is not of the form '{{ value_json.FIELD }}'"};
    options.reference_fields = std::move(*fields);
  }
  return options;
}

// CLI11's own texts, in the words of the rest of this parser.
std::string Explain(const CLI::ParseError& error, const CLI::App& app) {
  // The branches below pick CLI11's message apart by its wording. Should that wording change, the
  // text falls through to the last line and is shown as CLI11 wrote it.
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::vector<std::string> extras = app.remaining();
    // A bare "--" only ends the options and is not what the user got wrong, so it must not be the
    // argument that is named.
    std::erase(extras, "--");
    if (extras.empty()) return what;
    if (extras.front().starts_with("-")) return "unknown option " + Quoted(extras.front());
    return "unexpected argument " + Quoted(extras.front());
  }
  // Only the flags convert their values: "Could not convert: --no-discovery = maybe".
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    const std::size_t colon = what.find(": ");
    const std::size_t equals = what.find(" = ");
    if (colon != std::string::npos && equals != std::string::npos && colon < equals) {
      // In "Could not convert: --no-discovery = maybe" the colon is at 17 and the equals part at
      // 33, so the option is the 14 characters from 19 on and the value starts at 36.
      return what.substr(colon + 2, equals - colon - 2) + ": " + Quoted(what.substr(equals + 3)) +
             " is not true or false";
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // The message starts with the option's name up to the colon. The two cases below are a
    // repeated option and one without its value.
    const std::string option = what.substr(0, what.find(':'));
    if (what.find("At Most") != std::string::npos) return option + ": given more than once";
    if (what.find("missing") != std::string::npos) return option + ": needs a value";
  }
  return what;
}

std::string ProgramName(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "envmon-publish";
  const std::string_view path = argv[0];
  // "/usr/bin/envmon-publish" gives "envmon-publish". Without a slash rfind returns npos, and npos
  // + 1 wraps to 0, which keeps the whole name.
  return std::string(path.substr(path.rfind('/') + 1));
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // A copy, so the result does not change when the environment does later.
  return std::string(value);
}

std::variant<Options, ParseExit> ParseOptions(int argc, const char* const* argv,
                                              const EnvironmentLookup& environment,
                                              std::string_view version,
                                              const std::vector<std::string>& environment_names) {
  const std::string program = ProgramName(argc, argv);
  // Every failure leaves through here, which gives each one the status 2, the program's name and
  // the closing newline.
  const auto failure = [&](const std::string& message) {
    return ParseExit{2, program + ": " + message + "\n"};
  };
  // Before the parser: its own message would be "unknown option", not why.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    // "--password-file" does not match: the test wants the exact word or an '=' right after it.
    // The message leaves out the value, which would be the password itself.
    if (argument == "--password" || argument.starts_with("--password=")) {
      return failure(
          "--password: not taken on the command line, where every user can read it; "
          "use --password-file");
    }
  }

  CLI::App app{
      "Publishes the sensor board's readings: one record per cycle as JSON Lines on "
      "standard output, states on an MQTT broker, or both.",
      program};
  app.footer(
      "Every option but --remove-discovery can also be set as ENVMON_<OPTION> in the environment, "
      "e.g. ENVMON_MQTT or ENVMON_TOPIC_PREFIX; the command line wins.");
  app.set_version_flag("--version", program + " " + std::string(version));
  std::array<Setting, kSettingCount> settings = MakeSettings();
  // CLI11 writes the flags' values here as bools; after parsing they are turned into text, so that
  // Interpret reads flags from either source in one way.
  std::array<bool, kSettingCount> flags{};
  for (int i = 0; i < kSettingCount; ++i) {
    Setting& setting = settings[i];
    if (setting.type[0] == '\0') {
      setting.cli = app.add_flag(setting.option, flags[i], setting.help);
    } else {
      setting.cli =
          app.add_option(setting.option, setting.text, setting.help)->type_name(setting.type);
    }
  }

  // A one-off action, never a service's setting: on the command line only.
  bool remove_discovery = false;
  app.add_flag("--remove-discovery", remove_discovery,
               "clear this node's Home Assistant configs and status on the broker (--mqtt), and end");

  try {
    // CLI11 reports help and version as exceptions derived from ParseError. Their handlers must
    // stay ahead of the general one, or "--help" would end as a failure with status 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, app.help()};
  } catch (const CLI::CallForVersion& version_text) {
    return ParseExit{0, std::string(version_text.what()) + "\n"};
  } catch (const CLI::ParseError& error) {
    return failure(Explain(error, app));
  }
  // The flags' values (CLI11 also takes --no-discovery=false), in the environment's words.
  for (int i = 0; i < kSettingCount; ++i)
    if (settings[i].type[0] == '\0') settings[i].text = flags[i] ? "true" : "false";

  // A typo in an environment file would leave its option at the default without a word.
  std::vector<std::string> variables;
  // --remove-discovery is no row of the table, so it has no variable in this list.
  for (const Setting& setting : settings) variables.emplace_back(setting.variable);
  if (auto typo = UnknownVariable(environment_names, variables)) return failure(*typo);

  std::variant<Options, Bad> interpreted = Interpret(settings, environment);
  if (auto* bad = std::get_if<Bad>(&interpreted)) return failure(bad->message);
  Options options = std::get<Options>(std::move(interpreted));
  // Checked only now because the broker may have come from ENVMON_MQTT, which is known once
  // Interpret has run.
  if (remove_discovery && !options.broker) return failure("--remove-discovery: needs a broker (--mqtt URL)");
  options.remove_discovery = remove_discovery;
  return options;
}

}  // namespace publisher
