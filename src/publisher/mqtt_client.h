// The board's link to an MQTT broker. It runs on a thread of its own: Publish() only puts the state
// in the bounded queue and returns, whether the broker is up, down, refusing or silent. The thread
// connects, reconnects with back-off, sends the status, the discovery configs and the queued
// states in order, and on Stop() says "offline", flushes for a bounded time and disconnects.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "mqtt_backoff.h"
#include "mqtt_credentials.h"
#include "mqtt_discovery.h"
#include "mqtt_state_queue.h"
#include "mqtt_topics.h"
#include "mqtt_url.h"

struct mosquitto;
struct mosquitto_message;

namespace publisher {

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";

struct ClientSettings {
  BrokerUrl broker;
  std::string ca_file;  // mqtts:// only; empty: the system's CA store
  std::string node;
  Topics topics;
  Credentials credentials;
  std::optional<Discovery> discovery;  // nullopt: no Home Assistant discovery
  std::size_t queue_capacity = kDefaultQueueCapacity;
  BackoffLimits backoff;
  std::chrono::seconds keepalive{30};
  // A broker that takes the connection and does not accept it within this time is given up on.
  std::chrono::milliseconds answer_limit{10000};
  std::chrono::milliseconds flush_limit{2000};
  // Where the link's changes of state go, one line each without its line end; stderr when empty.
  std::function<void(const std::string&)> log;
};

class Client {
 public:
  // Starts the network thread; the first connection is tried at once.
  explicit Client(ClientSettings settings);
  ~Client();  // Stop()
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues `state` for the state topic; never waits on the network. Ignored after Stop().
  void Publish(const nlohmann::json& state) { PublishSerialised(state.dump()); }
  // The same for a state already serialised (one JSON object), whose key order is kept.
  void PublishSerialised(std::string state);
  // "offline" on the status topic, the queued and unacknowledged states flushed for at most
  // flush_limit (which includes the wait for a connection the broker has not yet answered), a
  // clean disconnect, the thread joined. Only the first call does anything.
  void Stop();

 private:
  enum class Link { kNone, kConnected, kLost, kUnreachable, kRefused, kNotAuthorised };

  void Run();
  void ServeOneConnection(bool first);
  void Report(Link link, const std::string& detail);
  void SendStates();
  void SendDiscovery();
  void FlushAndDisconnect(std::chrono::steady_clock::time_point deadline);
  void WaitOrStop(std::chrono::milliseconds wait);
  bool FlushDone() const;

  static void OnConnect(mosquitto* mosq, void* self, int code);
  static void OnPublish(mosquitto* mosq, void* self, int mid);
  static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);

  ClientSettings settings_;
  std::string broker_name_;
  mosquitto* mosq_ = nullptr;

  // Shared with the publishing thread.
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  StateQueue queue_;
  std::atomic<bool> stopping_{false};

  // The network thread's own.
  Backoff backoff_;
  Link last_reported_ = Link::kNone;
  bool connected_ = false;
  std::optional<std::pair<Link, std::string>> refusal_;
  std::set<int> states_in_flight_;
  std::optional<int> offline_mid_;
  std::thread network_;
};

}  // namespace publisher
