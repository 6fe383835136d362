// envmon-publish's records as MQTT states: the client's settings made from the options, and the
// sink that hands each record to the client's queue (the cycle never waits on the network).
#ifndef ENVMON_PUBLISH_MQTT_H_
#define ENVMON_PUBLISH_MQTT_H_

#include <optional>
#include <string>
#include <string_view>

#include "mqtt_client.h"
#include "options.h"
#include "publish_run.h"

namespace publisher {

// The client's settings for `options` (with a broker): the node (the host name, topic-safe,
// unless given), its topics, the credentials read from their file, the discovery configs naming
// `version`, the queue's size. nullopt with `*error` (one line) when the credentials cannot be read.
std::optional<ClientSettings> MqttClientSettings(const Options& options, std::string_view version,
                                                 std::string* error);

// --remove-discovery: the node's retained discovery configs and status cleared on the broker, and
// a line saying how many on stdout (status 0), or a stderr line saying why not (status 1).
int RemoveDiscoveryOf(const Options& options, std::string_view version);

class MqttSink : public RecordSink {
 public:
  explicit MqttSink(ClientSettings settings) : client_(std::move(settings)) {}
  // Going, the client says "offline", flushes what is pending for a bounded time and disconnects.
  // Queued, never waited for: a record is delivered once the client has it.
  Delivery Deliver(const Record& record) override;

 private:
  Client client_;
};

}  // namespace publisher

#endif  // ENVMON_PUBLISH_MQTT_H_
