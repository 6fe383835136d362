// envmon-publish's records as MQTT states: the client's settings made from the options, and the
// output that hands the states to the client's queue (the cycle never waits on the network).
#ifndef ENVMON_PUBLISH_MQTT_H_
#define ENVMON_PUBLISH_MQTT_H_

#include <optional>
#include <string>
#include <string_view>

#include "interval_average.h"
#include "mqtt_client.h"
#include "options.h"
#include "outputs/output.h"

namespace publisher {

// The client's settings for `options` (with a broker): the node (the host name, topic-safe,
// unless given), its topics, the credentials read from their file, the discovery configs naming
// `version`, the queue's size, the link's lines on stderr after the program's name. nullopt with
// `*error` (one line) when the credentials cannot be read or a topic or client id would be longer
// than MQTT allows.
std::optional<ClientSettings> MqttClientSettings(const Options& options, std::string_view version,
                                                 std::string* error,
                                                 const std::optional<std::string>& page_url = std::nullopt);

// --remove-discovery: the node's retained discovery configs and status cleared on the broker, and
// a line saying how many on stdout (status 0), or a stderr line saying why not (status 1; 2 when
// the settings cannot be used).
// The client id of --remove-discovery's own connection, beside the running publisher's.
std::string RemovalClientId(std::string_view node);

int RemoveDiscoveryOf(const Options& options, std::string_view version);

// A state every `interval_s` of board time, the means of the interval's cycles (IntervalAverage),
// or with 0 every cycle's record as it is. Queued, never waited for: a state is delivered once
// the client has it.
class MqttOutput : public Output {
 public:
  MqttOutput(ClientSettings settings, unsigned interval_s)
      : client_(std::move(settings)), averaged_(interval_s > 0) {}
  void Observe(const Reading& reading) override;
  void Take(OutputRecord& record) override;
  // The client says "offline", flushes what is pending for a bounded time and disconnects.
  std::optional<OutputEnd> Finish() override;

 private:
  Client client_;
  const bool averaged_;
  IntervalAverage average_;
};

}  // namespace publisher

#endif  // ENVMON_PUBLISH_MQTT_H_
