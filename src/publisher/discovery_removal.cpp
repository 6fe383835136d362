/*
 * Finds the retained configs that match a filter and clears them, with the node's status, over one
 * short-lived MQTT connection. RemoveDiscovery connects, subscribes, publishes an empty status as
 * a fence, collects configs until the fence comes back, then publishes an empty retained message
 * to each topic found. The callbacks only record what arrives in Progress. They run inside
 * mosquitto_loop, on the caller's thread, so Progress needs no lock.
 */
#include "discovery_removal.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "mqtt_session.h"

namespace publisher {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeepaliveS = 30;
constexpr int kLoopWaitMs = 100;

// What the callbacks have seen so far.
struct Progress {
  const RemovalSettings* settings = nullptr;
  // Empty until the broker answers; 0 then means accepted, any other code a refusal.
  std::optional<int> connack;
  int subscriptions_acknowledged = 0;
  // The empty status this connection sent, coming back: every retained config was delivered before.
  bool fence_seen = false;
  // A set, so a config delivered twice is cleared and counted once.
  std::set<std::string> configs;
  // Ids of the empty messages, sent with QoS 1, that the broker has yet to acknowledge.
  std::set<int> unacknowledged;
};

void OnConnect(mosquitto*, void* progress, int code) { static_cast<Progress*>(progress)->connack = code; }

void OnSubscribe(mosquitto*, void* progress, int, int, const int*) {
  ++static_cast<Progress*>(progress)->subscriptions_acknowledged;
}

void OnMessage(mosquitto*, void* progress_pointer, const mosquitto_message* message) {
  auto* progress = static_cast<Progress*>(progress_pointer);
  if (message->topic == progress->settings->status_topic) {
    // The old status arrives with the retain flag set because it was stored before the
    // subscription. The fence is published while subscribed, so it arrives with the flag clear.
    if (!message->retain && message->payloadlen == 0) progress->fence_seen = true;
    return;
  }
  bool config = false;
  mosquitto_topic_matches_sub(progress->settings->node_config_filter.c_str(), message->topic, &config);
  // The clearing messages match the filter too and come back here, empty and after the fence;
  // these conditions keep them out of the set while RemoveDiscovery loops over it.
  if (config && message->retain && message->payloadlen > 0 && !progress->fence_seen) {
    progress->configs.insert(message->topic);
  }
}

void OnPublish(mosquitto*, void* progress, int mid) { static_cast<Progress*>(progress)->unacknowledged.erase(mid); }

// The broker's round trips, each with `done` checked after every pass of the network loop.
class Connection {
 public:
  Connection(const RemovalSettings& settings, Progress* progress)
      : deadline_(Clock::now() + settings.limit),
        mosq_(mosquitto_new(settings.client_id.c_str(), true, progress)) {}
  ~Connection() {
    if (mosq_ == nullptr) return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop(mosq_, kLoopWaitMs, 1);
    mosquitto_destroy(mosq_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  mosquitto* get() const { return mosq_; }

  // An empty text once `done` holds; else the reason it never came.
  template <typename Done>
  std::string RunUntil(Done done, const std::string& waiting_for) {
    // `done` is tested before the deadline, so an answer that came in the last pass still counts.
    // A pass waits up to 100 ms, so a timeout can be noticed that much late.
    while (!done()) {
      if (Clock::now() > deadline_) return "no answer from the broker (" + waiting_for + ")";
      const int code = mosquitto_loop(mosq_, kLoopWaitMs, 1);
      if (code != MOSQ_ERR_SUCCESS) {
        return code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code);
      }
    }
    return {};
  }

 private:
  // Set once at construction and shared by every RunUntil call: if connecting takes 20 s of a 30 s
  // limit, 10 s remain for the other steps.
  Clock::time_point deadline_;
  mosquitto* mosq_;
};

}  // namespace

std::variant<Removed, std::string> RemoveDiscovery(const RemovalSettings& settings) {
  mosquitto_lib_init();
  // Declared before the connection so that it is destroyed after it: the connection's destructor
  // runs the network loop once more, and a callback may still write here.
  Progress progress;
  progress.settings = &settings;
  Connection connection(settings, &progress);
  mosquitto* mosq = connection.get();
  if (mosq == nullptr) return "cannot create a client: " + std::string(std::strerror(errno));
  mosquitto_connect_callback_set(mosq, OnConnect);
  mosquitto_subscribe_callback_set(mosq, OnSubscribe);
  mosquitto_message_callback_set(mosq, OnMessage);
  mosquitto_publish_callback_set(mosq, OnPublish);
  ConfigureSession(mosq, settings.broker, settings.ca_file, settings.credentials);

  const std::string broker = DisplayName(settings.broker);
  // Blocking: every address of the name is tried in turn.
  int code = mosquitto_connect(mosq, settings.broker.host.c_str(), settings.broker.port, kKeepaliveS);
  if (code != MOSQ_ERR_SUCCESS) {
    return "cannot reach " + broker + " (" + (code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code)) +
           ")";
  }
  std::string error = connection.RunUntil([&] { return progress.connack.has_value(); }, "connection");
  if (!error.empty()) return "cannot reach " + broker + " (" + error + ")";
  if (*progress.connack != 0) return broker + " refused the connection (" + mosquitto_connack_string(*progress.connack) + ")";

  // QoS 0 for both: the broker then hands on the retained configs and the message sent after them
  // in the order it has them.
  mosquitto_subscribe(mosq, nullptr, settings.node_config_filter.c_str(), 0);
  mosquitto_subscribe(mosq, nullptr, settings.status_topic.c_str(), 0);
  // The fence waits for both answers, since without the status subscription it would never come
  // back.
  error = connection.RunUntil([&] { return progress.subscriptions_acknowledged == 2; }, "subscription");
  if (!error.empty()) return broker + ": " + error;
  int mid = 0;
  // This one message does two jobs: it deletes the retained status and marks the end of the
  // retained configs.
  mosquitto_publish(mosq, &mid, settings.status_topic.c_str(), 0, nullptr, 1, true);
  // Acknowledgements are read only in mosquitto_loop, so the id is in the set before OnPublish can
  // erase it.
  progress.unacknowledged.insert(mid);
  error = connection.RunUntil([&] { return progress.fence_seen; }, "retained configs");
  if (!error.empty()) return broker + ": " + error;

  for (const std::string& topic : progress.configs) {
    if (mosquitto_publish(mosq, &mid, topic.c_str(), 0, nullptr, 1, true) == MOSQ_ERR_SUCCESS) {
      progress.unacknowledged.insert(mid);
    }
  }
  // With no configs found, this still waits for the status message's acknowledgement if that has
  // not come yet.
  error = connection.RunUntil([&] { return progress.unacknowledged.empty(); }, "clearing");
  if (!error.empty()) return broker + ": " + error;
  return Removed{progress.configs.size()};
}

}  // namespace publisher
