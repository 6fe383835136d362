// Home Assistant's MQTT discovery: one retained config per entity, so that a board appears in Home
// Assistant as one device with its sensors and its chips' health, without any configuration there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace publisher {

inline constexpr std::string_view kDefaultDiscoveryPrefix = "homeassistant";
// What Home Assistant says on <prefix>/status when it starts: time to send the configs again.
inline constexpr std::string_view kHomeAssistantOnline = "online";
// A report cycle takes some 0.59 s: the light sensor's 3 x 100 ms, the VOC sensor's 250 ms, the
// magnetometer's 20 ms and about 20 ms of I2C traffic at 100 kHz.
inline constexpr double kCyclePeriodSeconds = 0.59;

struct DiscoverySettings {
  std::string discovery_prefix{kDefaultDiscoveryPrefix};
  std::string node;
  std::string state_topic;
  std::string status_topic;
  // Seconds between states; 0: one every cycle. An entity with no state for three of these shows
  // unavailable.
  double interval_seconds = 10.0;
  std::string sw_version;
  // The board's model line from /proc/cpuinfo; none on a machine that has none.
  std::optional<std::string> hw_version;
  // The page the board serves, as Home Assistant's device page links it; none without one.
  std::optional<std::string> configuration_url;
  // The board's altitude is known: its states carry the sea-level pressure.
  bool sea_level_pressure = false;
  // A reference thermometer calibrates the board: its states carry the fit's error.
  bool calibration_error = false;
};

struct RetainedMessage {
  std::string topic;
  std::string payload;
};

struct Discovery {
  std::string home_assistant_status_topic;  // <prefix>/status
  std::string node_config_filter;  // NodeConfigFilter()
  std::vector<RetainedMessage> configs;
};

// One sensor config per reading of the record (each axis of an [x, y, z] reading its own) and
// one for the states dropped, at <prefix>/sensor/<node>/<key>/config; one problem binary_sensor
// per chip and one for the warming up, at <prefix>/binary_sensor/<node>/<key>/config.
Discovery BuildDiscovery(const DiscoverySettings& settings);

// <prefix>/+/<node>/+/config: every config of the node, whatever its component and key.
std::string NodeConfigFilter(std::string_view discovery_prefix, std::string_view node);

// A retained config of this node that `discovery` does not send: one an earlier version sent.
bool IsStaleConfig(const Discovery& discovery, std::string_view topic);

// The page at `page_url` ("http://HOST:PORT/") as Home Assistant, on another machine, reaches it:
// a page served on every interface (0.0.0.0, [::]) by `host_name`; none for one on the loopback
// interface alone, which only the board itself can open.
std::optional<std::string> ConfigurationUrl(std::string_view page_url, std::string_view host_name);

// The model line of a /proc/cpuinfo text ("Model\t\t: Raspberry Pi 4 Model B Rev 1.4" gives
// "Raspberry Pi 4 Model B Rev 1.4"); none when it has none, or one that is no UTF-8 text.
std::optional<std::string> CpuinfoModel(std::string_view cpuinfo);

}  // namespace publisher
