/*
 * Derives the node name, client id and topics from the host name or the user's values, and checks
 * those values. The Check functions return nullopt for a good value and otherwise a message, with
 * the value passed through Quoted when it is shown. TopicSafeNode repairs a name where CheckNode
 * refuses it, and both use the same character set.
 */
#include "mqtt_topics.h"

#include <unistd.h>

#include <climits>

#include "mqtt_quoted.h"
#include "mqtt_text.h"

namespace publisher {
namespace {

bool IsNodeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::string TopicSafeNode(std::string_view host_name) {
  std::string node(host_name);
  // Works on bytes: "pi.local" gives "pi_local", and a two-byte UTF-8 letter gives two '_'.
  for (char& c : node) {
    if (!IsNodeCharacter(c)) c = '_';
  }
  return node.empty() ? std::string(kDefaultTopicPrefix) : node;
}

std::string HostName() {
  // gethostname fails (ENAMETOOLONG) when the name and its NUL do not fit: the whole buffer.
  char name[HOST_NAME_MAX + 1] = {};
  // An empty name after a failure makes TopicSafeNode fall back to its default.
  if (gethostname(name, sizeof name) != 0) name[0] = '\0';
  name[HOST_NAME_MAX] = '\0';
  return name;
}

std::string LocalNode() { return TopicSafeNode(HostName()); }

std::string HostNodeLine(std::string_view host_name) {
  const std::string node = TopicSafeNode(host_name);
  // Equal only when nothing had to be replaced; an empty host name differs too, as its node is the
  // default.
  if (node == host_name) return "node " + node + " (the host name)";
  const std::string why = host_name.empty()
                              ? "the host name is empty"
                              : "the host name " + Quoted(host_name) +
                                    " with each character other than A-Z, a-z, 0-9, '-' and '_' "
                                    "made '_', which other host names can give too";
  return "warning: node " + node + ": " + why + "; give each board its own with --node";
}

std::optional<std::string> CheckNode(std::string_view node) {
  if (node.empty()) return "a node name cannot be empty";
  for (char c : node) {
    if (!IsNodeCharacter(c)) {
      return Quoted(node) + ": a node name takes only letters, digits, '-' and '_'";
    }
  }
  return std::nullopt;
}

std::optional<std::string> CheckTopic(std::string_view topic) {
  if (topic.empty()) return "a topic cannot be empty";
  if (topic.find_first_of("+#") != std::string_view::npos) {
    return Quoted(topic) + ": '+' and '#' are wildcards, not allowed in a topic";
  }
  if (topic.find('\0') != std::string_view::npos) return "a topic cannot contain a NUL character";
  // JSON (the discovery configs) and MQTT both take UTF-8 alone.
  if (auto problem = MqttStringProblem(topic)) return Quoted(topic) + " " + *problem;
  return std::nullopt;
}

std::optional<std::string> CheckTopicPrefix(std::string_view prefix) {
  const std::string quoted = Quoted(prefix);
  // Must come before front() and back() below, which are undefined on an empty view.
  if (prefix.empty()) return "a topic prefix cannot be empty";
  if (auto problem = CheckTopic(prefix)) return problem;
  if (prefix.front() == '$') {
    return quoted + ": topics beginning with '$' are the broker's own ($SYS), which it does not "
                    "let clients publish to";
  }
  // MakeTopics adds its own '/', so a trailing one here would leave an empty level in the topics.
  if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos) {
    return quoted + ": a topic prefix has no empty level (no leading, trailing or double '/')";
  }
  return std::nullopt;
}

// A broker drops the older connection when a second client uses the same id, so two boards must
// not share a node name.
std::string ClientId(std::string_view node) { return "envmon-" + std::string(node); }

Topics MakeTopics(std::string_view topic_prefix, std::string_view node) {
  // The prefix "home" and the node "pi" give "home/pi/state" and "home/pi/status".
  const std::string base = std::string(topic_prefix) + "/" + std::string(node);
  return Topics{.state = base + "/state", .status = base + "/status"};
}

}  // namespace publisher
