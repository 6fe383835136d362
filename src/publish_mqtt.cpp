/*
 * Turns the parsed options into the MQTT client's settings and uses them in two ways: for a
 * one-off removal of the node's discovery messages, or for the output that publishes a state each
 * interval. Both go through MqttClientSettings, so the same options give the same node,
 * credentials and status topic. There the node is settled first, the topics and discovery configs
 * are built from it, and the lengths are checked once all of them exist. In a run, the output
 * averages the observed readings or passes each record on as it is, and stopping the client comes
 * last.
 */
#include "publish_mqtt.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

#include "DEV_Host_Files.h"
#include "discovery_removal.h"
#include "mqtt_credentials.h"
#include "mqtt_discovery.h"
#include "mqtt_quoted.h"
#include "mqtt_text.h"
#include "mqtt_topics.h"
#include "record.h"

namespace publisher {
namespace {

// The Pi's model as its processor information names it.
std::optional<std::string> BoardModel() {
  std::ifstream cpuinfo(DEV_Cpuinfo_Path());
  std::ostringstream text;
  // A file that cannot be opened inserts nothing, so CpuinfoModel is then given an empty text.
  text << cpuinfo.rdbuf();
  return CpuinfoModel(text.str());
}

// Every topic the client uses and its client ids within MQTT's 65,535 bytes: a long node or
// prefix would otherwise connect and then have every publish refused. nullopt when all fit.
std::optional<std::string> TooLong(const ClientSettings& settings) {
  // The views borrow the strings of `settings`, which must stay unchanged while the list is in
  // use.
  std::vector<std::string_view> topics = {settings.topics.state, settings.topics.status};
  if (settings.discovery) {
    topics.push_back(settings.discovery->home_assistant_status_topic);
    topics.push_back(settings.discovery->node_config_filter);
    for (const RetainedMessage& config : settings.discovery->configs) topics.push_back(config.topic);
  }
  for (const std::string_view topic : topics) {
    // A topic of exactly 65,535 bytes still passes.
    if (topic.size() > kMqttStringMaxBytes) {
      return "the topic " + Quoted(topic) + " is longer than MQTT's " +
             std::to_string(kMqttStringMaxBytes) + " bytes: shorten --node, --topic-prefix or " +
             "--discovery-prefix";
    }
  }
  // The removal's id is ClientId(node) with seven more bytes, so when it fits the plain id fits
  // too.
  if (RemovalClientId(settings.node).size() > kMqttStringMaxBytes) {
    return "--node: " + Quoted(settings.node) + " makes the client id longer than MQTT's " +
           std::to_string(kMqttStringMaxBytes) + " bytes";
  }
  return std::nullopt;
}

// The link's lines, each after the program's name as every line of the program is.
void LogToStderr(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
  std::fflush(stderr);
}

}  // namespace

// The suffix keeps the two connections apart: an MQTT broker drops a client when another connects
// with the same id.
std::string RemovalClientId(std::string_view node) { return ClientId(node) + "-remove"; }

// `options.broker` must hold a value, since it is dereferenced unchecked. `error` must point to a
// string, which is written when the settings cannot be used.
std::optional<ClientSettings> MqttClientSettings(const Options& options, std::string_view version,
                                                 std::string* error, const std::optional<std::string>& page_url) {
  ClientSettings settings;
  settings.broker = *options.broker;
  settings.ca_file = options.ca_file.value_or("");
  // Settled before anything else that names the node, as the topics, the discovery configs and the
  // client ids are all derived from it.
  settings.node = options.node ? *options.node : LocalNode();
  settings.topics = MakeTopics(options.topic_prefix, settings.node);
  // The options have already turned the service's credential into the password file.
  std::optional<Credentials> credentials =
      LoadCredentials(options.username.value_or(""), options.password_file.value_or(""),
                      /*credentials_directory=*/nullptr, error);
  if (!credentials) return std::nullopt;
  settings.credentials = std::move(*credentials);
  if (options.discovery) {
    settings.discovery = BuildDiscovery({.discovery_prefix = options.discovery_prefix,
                                         .node = settings.node,
                                         .state_topic = settings.topics.state,
                                         .status_topic = settings.topics.status,
                                         .interval_seconds = static_cast<double>(options.interval_s),
                                         .sw_version = std::string(version),
                                         .hw_version = BoardModel(),
                                         .configuration_url =
                                             page_url ? ConfigurationUrl(*page_url, HostName()) : std::nullopt,
                                         .sea_level_pressure = options.altitude_m.has_value(),
                                         .calibration_error = options.reference_topic.has_value()});
  }
  settings.queue_capacity = options.queue;
  settings.log = LogToStderr;
  // Last, because the discovery topics it measures exist only after BuildDiscovery has run.
  if (auto problem = TooLong(settings)) {
    *error = *problem;
    return std::nullopt;
  }
  return settings;
}

int RemoveDiscoveryOf(const Options& options, std::string_view version) {
  std::string error;
  const std::optional<ClientSettings> client = MqttClientSettings(options, version, &error);
  if (!client) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
    return 2;
  }
  // The filter is made from the prefix and the node, not from `client->discovery`, so the removal
  // does not depend on discovery being switched on in the options.
  const std::variant<Removed, std::string> removed =
      RemoveDiscovery({.broker = client->broker,
                       .ca_file = client->ca_file,
                       .credentials = client->credentials,
                       .client_id = RemovalClientId(client->node),
                       .node_config_filter = NodeConfigFilter(options.discovery_prefix, client->node),
                       .status_topic = client->topics.status});
  if (const auto* reason = std::get_if<std::string>(&removed)) {
    std::fprintf(stderr, "%s: --remove-discovery: %s\n", program_invocation_short_name,
                 reason->c_str());
    return 1;
  }
  std::printf("%s: removed %zu discovery configs and the status of node %s\n",
              program_invocation_short_name, std::get<Removed>(removed).configs,
              client->node.c_str());
  return 0;
}

// Each cycle is added with its chip states when averaging; with an interval of 0 there is nothing
// to gather, as Take sends the record itself.
void MqttOutput::Observe(const Reading& reading) {
  if (averaged_) average_.Add(MakeRecord(reading), reading.chips);
}

// When averaging, `record` is ignored and the interval's means are sent: an interval of 60
// publishes `average_`, an interval of 0 publishes the record's own text.
void MqttOutput::Take(OutputRecord& record) {
  client_.PublishSerialised(averaged_ ? average_.Take().dump() : record.text());
}

// Gives no OutputEnd, so states left undelivered at the stop are not told from here as a write
// failure.
std::optional<OutputEnd> MqttOutput::Finish() {
  client_.Stop();
  return std::nullopt;
}

}  // namespace publisher
