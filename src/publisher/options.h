// envmon-publish's command line and its environment-file form (ENVMON_<OPTION>).
#ifndef ENVMON_PUBLISHER_OPTIONS_H_
#define ENVMON_PUBLISHER_OPTIONS_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mqtt_url.h"

namespace publisher {

// The run's settings, all of them: what the command line and the environment chose.
struct Options {
  // JSON Lines on standard output, one record per cycle: when no other output is chosen, or with
  // --json beside the others.
  bool json_lines = true;
  std::optional<BrokerUrl> broker;  // MQTT states to this broker
  // Seconds between MQTT states; 0 sends every cycle's.
  unsigned interval_s = 10;
  std::optional<std::string> ca_file;  // none: the system's trust store
  std::optional<std::string> node;     // none: the host name, through TopicSafeNode (mqtt_topics.h)
  std::string topic_prefix = "envmon";
  std::string discovery_prefix = "homeassistant";
  bool discovery = true;
  std::size_t queue = 3600;  // states kept while the broker is away
  std::optional<std::string> username;
  // --password-file, else (with a user name) the service's credential
  // $CREDENTIALS_DIRECTORY/mqtt-password.
  std::optional<std::string> password_file;
  // --voc-state, else $STATE_DIRECTORY/voc-state, else none (the learning is not kept).
  std::optional<std::string> voc_state;
  // --altitude: the board's height above sea level, for the sea-level pressure.
  std::optional<double> altitude_m;
  // --reference-topic: another thermometer's state on the broker, which calibrates the board as
  // it runs; --reference-template picks its field of a JSON payload (none: the payload is the
  // number).
  std::optional<std::string> reference_topic;
  std::vector<std::string> reference_fields;
  // --remove-discovery: clear the node's retained configs and status on the broker, and end.
  bool remove_discovery = false;
  std::optional<std::string> history;  // none: no history is kept
  unsigned history_interval_s = 10;
  unsigned history_days = 30;
  std::optional<std::string> http;  // ADDR:PORT; none: no web server
  // --calibration, else $STATE_DIRECTORY/calibration, else none: the board's calibration file
  // (`envmon-publish calibrate`): its temperature section corrects the board's heating, its
  // compass section the magnetometer.
  std::optional<std::string> calibration;
  // --declination: east of true north, magnetic north lies this many degrees (west negative).
  double declination_deg = 0.0;
};

// The end of the program instead of a run: --help or --version (status 0, `text` for stdout), or a
// bad option or value (status 2, `text` one line for stderr naming it). `text` ends in a newline.
struct ParseExit {
  int status = 0;
  std::string text;
};

// The value of an environment variable, none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment, for EnvironmentLookup.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// argv as main gets it. An option given on the command line wins over its ENVMON_<OPTION>; an
// empty environment value counts as unset (an environment file's "ENVMON_MQTT="). Of
// `environment_names` (the environment's variables, EnvironmentNames() in unknown_variable.h), one
// that begins ENVMON_ and names no option is a bad setting. Every bad option, value or combination
// is status 2 and one line.
std::variant<Options, ParseExit> ParseOptions(int argc, const char* const* argv,
                                              const EnvironmentLookup& environment,
                                              std::string_view version,
                                              const std::vector<std::string>& environment_names = {});

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_OPTIONS_H_
