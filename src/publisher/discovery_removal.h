// Takes a node out of Home Assistant: every retained discovery config of the node on the broker,
// whichever version sent it, and its retained status, each replaced by an empty retained message,
// which is how MQTT deletes one. One connection of its own, for a board renamed or taken away.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <variant>

#include "mqtt_credentials.h"
#include "mqtt_url.h"

namespace publisher {

struct RemovalSettings {
  BrokerUrl broker;
  std::string ca_file;  // mqtts:// only; empty: the system's CA store
  Credentials credentials;
  std::string client_id;
  std::string node_config_filter;  // <prefix>/+/<node>/+/config
  std::string status_topic;
  // The whole removal, connection included, is given up after this.
  std::chrono::milliseconds limit{30000};
};

struct Removed {
  std::size_t configs = 0;  // the retained configs found and cleared
};

// The number of configs cleared, or why nothing could be (one line, without the program's name).
std::variant<Removed, std::string> RemoveDiscovery(const RemovalSettings& settings);

}  // namespace publisher
