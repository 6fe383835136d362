// The board's link to an MQTT broker. It runs on a thread of its own: Publish() never waits on the
// network, whether the broker is up, down, refusing or silent. It puts the state in the bounded
// queue or, while the link is idle, hands it to the library, which writes what the socket takes
// at once. The thread
// looks the broker's name up, tries each of its addresses, reconnects with back-off, sends the
// status, the discovery configs and the queued states in order, and on Stop() says "offline",
// flushes for a bounded time and disconnects. It sleeps until there is something to do: the
// socket ready, a state queued, a keep-alive, a reconnect or a time limit due.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqtt_backoff.h"
#include "mqtt_credentials.h"
#include "mqtt_discovery.h"
#include "mqtt_name_lookup.h"
#include "mqtt_state_queue.h"
#include "mqtt_tls.h"
#include "mqtt_topics.h"
#include "mqtt_url.h"
#include "publisher_counters.h"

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
  // An address whose TCP connection is not made within this time is given up on for the next.
  std::chrono::milliseconds connect_limit{5000};
  // A broker that takes the connection and does not accept it within this time is given up on.
  std::chrono::milliseconds answer_limit{10000};
  std::chrono::milliseconds flush_limit{2000};
  // Another thermometer's state topic, and what takes each message on it (on the network thread).
  std::string reference_topic;
  std::function<void(std::string_view payload)> on_reference;
  // Where the link's changes of state go, one line each without its line end; stderr when empty.
  std::function<void(const std::string&)> log;
  // Where the states acknowledged and dropped are counted (for /metrics), when given.
  PublisherCounters* counters = nullptr;
};

class Client {
 public:
  // Starts the network thread; the first connection is tried at once. Throws std::runtime_error
  // (one line) when the library refuses the settings: a will or credentials it cannot send, a CA
  // file it cannot load.
  explicit Client(ClientSettings settings);
  ~Client();  // Stop()
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues `state` for the state topic; never waits on the network. Ignored after Stop().
  void Publish(const nlohmann::json& state) { PublishSerialised(state.dump()); }
  // The same for a state already serialised (one JSON object), whose key order is kept.
  void PublishSerialised(std::string state);
  // "offline" on the status topic, the queued and unacknowledged states flushed for at most
  // flush_limit (which includes the wait for a connection the broker has not yet answered, and
  // for the broker's name), a clean disconnect, the thread joined. Only the first call does
  // anything.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Link { kNone, kConnected, kLost, kUnreachable, kRefused, kNotAuthorised };
  enum class Sent { kStatus, kConfig, kState };
  // What a wait saw: the socket's poll events, and whether the other descriptor became readable.
  struct Ready {
    short socket = 0;
    bool other = false;
  };

  void Run();
  // One connection: the name looked up, each address tried, the connection served until it ends.
  void Attempt();
  std::optional<Addresses> LookUp();
  // nullopt once the broker at `address` has accepted the connection; otherwise why not.
  std::optional<std::string> TryAddress(const std::string& address);
  void Serve();
  void FlushAndDisconnect();

  // Waits for `events` on the library's socket (none: no socket), `other` readable (-1: none),
  // a wake-up from Publish() or Stop(), or `deadline`, whichever comes first; a stop brings the
  // deadline to the flush limit.
  Ready Wait(short events, int other, std::optional<Clock::time_point> deadline);
  std::optional<Clock::time_point> StopDeadline();
  bool StopDeadlinePassed();
  // The library's reads, writes and keep-alive after a wait; its error code.
  int Drive(const Ready& ready);
  short SocketEvents() const;

  void SendDiscovery();
  void SendStates();
  // Hands `state` to the library, mutex_ held; false when it refuses it. `code` is its answer.
  bool HandOver(const std::string& state, int* code);
  // The queue's dropped count into the counters, with mutex_ held.
  void CountDropped();
  // Hands one message to the library; false (and a line) when it refuses it.
  bool Send(Sent kind, const std::string& topic, std::string_view payload, bool retain, int* mid = nullptr);
  void Subscribe(const std::string& filter, int qos);
  std::string FailureText(int code, int saved_errno);
  void Report(Link link, const std::string& detail);
  bool FlushDone();

  static void OnConnect(mosquitto* mosq, void* self, int code);
  static void OnPublish(mosquitto* mosq, void* self, int mid);
  static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
  static void OnLog(mosquitto* mosq, void* self, int level, const char* line);

  ClientSettings settings_;
  std::string broker_name_;
  std::optional<TlsContext> tls_;
  mosquitto* mosq_ = nullptr;
  // An eventfd: Publish() and Stop() wake the network thread through it.
  int wake_ = -1;

  // Shared with the publishing thread.
  std::mutex mutex_;
  StateQueue queue_;
  // The network thread sleeps connected, with room for a state and none queued. Only then may
  // the publishing thread call into the library.
  bool wants_states_ = false;
  // What the library holds unacknowledged, by message id: the only memory that grows with
  // traffic besides the queue, bounded by the caps on states and configs in flight.
  std::map<int, Sent> in_flight_;
  std::size_t states_in_flight_ = 0;
  std::atomic<bool> stopping_{false};

  // The network thread's own.
  Backoff backoff_;
  Link last_reported_ = Link::kNone;
  bool connected_ = false;
  std::optional<std::pair<Link, std::string>> refusal_;
  std::optional<std::string> tls_error_;  // the last OpenSSL error the library logged
  int saved_errno_ = 0;                   // errno after the library's last calls in Drive()
  std::size_t configs_in_flight_ = 0;
  std::optional<std::size_t> next_config_;  // a discovery burst under way: the next config to send
  std::optional<int> offline_mid_;
  std::optional<Clock::time_point> stop_deadline_;
  Clock::time_point keepalive_due_{};
  std::thread network_;
};

}  // namespace publisher
