#include "publish_mqtt.h"

#include <utility>

#include "mqtt_credentials.h"
#include "mqtt_discovery.h"
#include "mqtt_topics.h"

namespace publisher {

std::optional<ClientSettings> MqttClientSettings(const Options& options, std::string_view version,
                                                 std::string* error) {
  ClientSettings settings;
  settings.broker = *options.broker;
  settings.ca_file = options.ca_file.value_or("");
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
                                         .sw_version = std::string(version)});
  }
  settings.queue_capacity = options.queue;
  return settings;
}

Delivery MqttSink::Deliver(const Record& record) {
  client_.PublishSerialised(record.dump());
  return {};
}

}  // namespace publisher
