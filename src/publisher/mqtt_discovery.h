// Home Assistant's MQTT discovery: one retained config per reading, so that a board appears in Home
// Assistant as one device with its sensors, without any configuration there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace publisher {

inline constexpr std::string_view kDefaultDiscoveryPrefix = "homeassistant";
// What Home Assistant says on <prefix>/status when it starts: time to send the configs again.
inline constexpr std::string_view kHomeAssistantOnline = "online";

struct DiscoverySettings {
  std::string discovery_prefix{kDefaultDiscoveryPrefix};
  std::string node;
  std::string state_topic;
  std::string status_topic;
  double interval_seconds = 10.0;  // a sensor with no state for three intervals shows unavailable
  std::string sw_version;
};

struct RetainedMessage {
  std::string topic;
  std::string payload;
};

struct Discovery {
  std::string home_assistant_status_topic;  // <prefix>/status
  std::vector<RetainedMessage> configs;
};

// One config per reading of the record (each axis of an [x, y, z] reading its own), at
// <prefix>/sensor/<node>/<key>/config.
Discovery BuildDiscovery(const DiscoverySettings& settings);

}  // namespace publisher
