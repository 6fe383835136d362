// The node's name and the topics it publishes under.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace publisher {

inline constexpr std::string_view kDefaultTopicPrefix = "envmon";

// The host name with every character outside [A-Za-z0-9_-] replaced by '_': Home Assistant's
// discovery topics allow no other, and '+', '#' and '/' mean something in an MQTT topic.
std::string TopicSafeNode(std::string_view host_name);

// This machine's host name, whole: one of HOST_NAME_MAX (64) characters included.
std::string HostName();

// This machine's host name, made topic-safe ("envmon" when it has none).
std::string LocalNode();

// The start-up line's words for a node taken from `host_name`: which node it is, and a warning
// when the host name had to be changed for it, since another host name ("a+b" and "a_b") then
// gives the same node and the two boards would take each other's topics.
std::string HostNodeLine(std::string_view host_name);

// A node given by the user must be topic-safe already; nullopt when it is.
std::optional<std::string> CheckNode(std::string_view node);

// One topic, as a subscription takes it: UTF-8, no wildcard; nullopt when it is fine.
std::optional<std::string> CheckTopic(std::string_view topic);

// A topic prefix (ours or Home Assistant's discovery prefix): UTF-8 levels joined by '/', no
// wildcard, no empty level, not the broker's own '$' topics; nullopt when it is fine.
std::optional<std::string> CheckTopicPrefix(std::string_view prefix);

// "envmon-<node>": unique per board, so that two boards never take each other's session.
std::string ClientId(std::string_view node);

struct Topics {
  std::string state;   // <prefix>/<node>/state: the record, QoS 1, not retained
  std::string status;  // <prefix>/<node>/status: "online" / "offline", retained, the will
};

Topics MakeTopics(std::string_view topic_prefix, std::string_view node);

}  // namespace publisher
