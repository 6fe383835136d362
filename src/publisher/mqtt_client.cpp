#include "mqtt_client.h"

#include <mosquitto.h>
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include "mqtt_session.h"

namespace publisher {
namespace {

using Clock = std::chrono::steady_clock;

// States handed to libmosquitto and not yet acknowledged; the rest wait in our queue, where the
// bound and the dropping apply.
constexpr std::size_t kStatesInFlight = 20;
// How long one pass of the network loop may wait for the socket, and so how soon the thread sees
// a new state or Stop().
constexpr int kLoopWaitMs = 100;
// The CONNACK codes of MQTT 3.1.1 that mean the credentials are not accepted.
constexpr int kBadUsernameOrPassword = 4;
constexpr int kNotAuthorised = 5;

void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

void LogToStderr(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

std::string ErrorText(int code, int saved_errno) {
  return code == MOSQ_ERR_ERRNO ? std::strerror(saved_errno) : mosquitto_strerror(code);
}

}  // namespace

Client::Client(ClientSettings settings)
    : settings_(std::move(settings)),
      broker_name_(DisplayName(settings_.broker)),
      queue_(settings_.queue_capacity),
      backoff_(settings_.backoff, std::random_device{}()) {
  if (!settings_.log) settings_.log = LogToStderr;
  LibraryInit();
  if (auto warning = PlainPasswordWarning(settings_.broker, settings_.credentials)) settings_.log(*warning);
  mosq_ = mosquitto_new(ClientId(settings_.node).c_str(), true, this);
  if (mosq_ == nullptr) throw std::runtime_error("mqtt: cannot create a client: " + std::string(std::strerror(errno)));
  mosquitto_connect_callback_set(mosq_, OnConnect);
  mosquitto_publish_callback_set(mosq_, OnPublish);
  mosquitto_message_callback_set(mosq_, OnMessage);
  mosquitto_will_set(mosq_, settings_.topics.status.c_str(), static_cast<int>(kOffline.size()), kOffline.data(), 1,
                     true);
  ConfigureSession(mosq_, settings_.broker, settings_.ca_file, settings_.credentials);
  // The network thread takes no signal: SIGINT and SIGTERM are the program's, and go to the
  // thread that runs the cycle and checks for them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  network_ = std::thread(&Client::Run, this);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Client::~Client() {
  Stop();
  mosquitto_destroy(mosq_);
}

void Client::PublishSerialised(std::string state) {
  if (stopping_) return;
  std::lock_guard lock(mutex_);
  queue_.Push(std::move(state));
}

void Client::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) return;
  }
  stop_requested_.notify_all();
  if (network_.joinable()) network_.join();
}

void Client::Run() {
  bool first = true;
  while (!stopping_) {
    ServeOneConnection(first);
    first = false;
    // A stop during the attempt: it has flushed, or the broker was not there.
    if (stopping_) return;
    WaitOrStop(backoff_.Next());
  }
  // A stop during the wait between attempts (the broker may be back by now): one more attempt for
  // what is pending, within the flush limit.
  bool pending;
  {
    std::lock_guard lock(mutex_);
    pending = !queue_.empty() || !states_in_flight_.empty();
  }
  if (pending) ServeOneConnection(first);
}

void Client::WaitOrStop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  stop_requested_.wait_for(lock, wait, [this] { return stopping_.load(); });
}

void Client::ServeOneConnection(bool first) {
  connected_ = false;
  refusal_.reset();
  states_in_flight_.clear();
  const BrokerUrl& broker = settings_.broker;
  int code = first ? mosquitto_connect_async(mosq_, broker.host.c_str(), broker.port,
                                             static_cast<int>(settings_.keepalive.count()))
                   : mosquitto_reconnect_async(mosq_);
  if (code != MOSQ_ERR_SUCCESS) {
    Report(Link::kUnreachable, ErrorText(code, errno));
    return;
  }
  const Clock::time_point give_up = Clock::now() + settings_.answer_limit;
  // A stop that comes while the broker is still answering the connection (a run stopped just after
  // it started) waits for it within the flush limit: what is queued is pending as much then.
  std::optional<Clock::time_point> flush_deadline;
  while (!stopping_ || !connected_) {
    if (stopping_) {
      if (!flush_deadline) flush_deadline = Clock::now() + settings_.flush_limit;
      if (Clock::now() >= *flush_deadline) break;
    }
    code = mosquitto_loop(mosq_, kLoopWaitMs, 1);
    const int saved_errno = errno;
    if (code != MOSQ_ERR_SUCCESS) {
      if (refusal_) {
        Report(refusal_->first, refusal_->second);
      } else if (connected_) {
        Report(Link::kLost, ErrorText(code, saved_errno));
      } else {
        Report(Link::kUnreachable, ErrorText(code, saved_errno));
      }
      connected_ = false;
      return;
    }
    if (connected_) {
      SendStates();
    } else if (Clock::now() > give_up) {
      Report(Link::kUnreachable,
             "no answer within " + std::to_string(settings_.answer_limit.count()) + " ms");
      mosquitto_disconnect(mosq_);
      return;
    }
  }
  if (connected_) FlushAndDisconnect(flush_deadline.value_or(Clock::now() + settings_.flush_limit));
}

void Client::SendStates() {
  while (states_in_flight_.size() < kStatesInFlight) {
    // The lock is held across mosquitto_publish so that a state is taken out only once the library
    // has it; the call queues the packet and at most tries one non-blocking write.
    std::lock_guard lock(mutex_);
    const std::optional<std::string> state = queue_.Front();
    if (!state) return;
    int mid = 0;
    const int code = mosquitto_publish(mosq_, &mid, settings_.topics.state.c_str(), static_cast<int>(state->size()),
                                       state->data(), 1, false);
    if (code != MOSQ_ERR_SUCCESS) return;
    queue_.PopFront();
    states_in_flight_.insert(mid);
  }
}

void Client::SendDiscovery() {
  if (!settings_.discovery) return;
  for (const RetainedMessage& config : settings_.discovery->configs) {
    mosquitto_publish(mosq_, nullptr, config.topic.c_str(), static_cast<int>(config.payload.size()),
                      config.payload.data(), 1, true);
  }
}

bool Client::FlushDone() const {
  return states_in_flight_.empty() && !offline_mid_ && queue_.empty();
}

void Client::FlushAndDisconnect(std::chrono::steady_clock::time_point deadline) {
  int mid = 0;
  if (mosquitto_publish(mosq_, &mid, settings_.topics.status.c_str(), static_cast<int>(kOffline.size()),
                        kOffline.data(), 1, true) == MOSQ_ERR_SUCCESS) {
    offline_mid_ = mid;
  }
  while (Clock::now() < deadline) {
    SendStates();
    bool done;
    {
      std::lock_guard lock(mutex_);
      done = FlushDone();
    }
    if (done || mosquitto_loop(mosq_, kLoopWaitMs / 10, 1) != MOSQ_ERR_SUCCESS) break;
  }
  mosquitto_disconnect(mosq_);
  // Sends the DISCONNECT packet; the loop reports the closed connection when it is out.
  for (int pass = 0; pass < 10 && mosquitto_loop(mosq_, kLoopWaitMs / 10, 1) == MOSQ_ERR_SUCCESS; ++pass) {
  }
}

void Client::Report(Link link, const std::string& detail) {
  if (link == last_reported_) return;
  last_reported_ = link;
  switch (link) {
    case Link::kConnected:
      settings_.log("mqtt: connected to " + broker_name_);
      break;
    case Link::kLost:
      settings_.log("mqtt: connection to " + broker_name_ + " lost (" + detail + "); reconnecting");
      break;
    case Link::kUnreachable:
      settings_.log("mqtt: cannot reach " + broker_name_ + " (" + detail + "); retrying");
      break;
    case Link::kRefused:
      settings_.log("mqtt: " + broker_name_ + " refused the connection (" + detail + "); retrying");
      break;
    case Link::kNotAuthorised:
      settings_.log("mqtt: " + broker_name_ + " did not authorise " + ClientId(settings_.node) +
                    (settings_.credentials.username.empty() ? " (no user name)"
                                                            : " as user '" + settings_.credentials.username + "'") +
                    "; retrying");
      break;
    case Link::kNone:
      break;
  }
}

void Client::OnConnect(mosquitto* mosq, void* self_pointer, int code) {
  auto* self = static_cast<Client*>(self_pointer);
  if (code != 0) {
    const Link link = code == kBadUsernameOrPassword || code == kNotAuthorised ? Link::kNotAuthorised : Link::kRefused;
    self->refusal_ = {link, mosquitto_connack_string(code)};
    return;
  }
  self->connected_ = true;
  self->backoff_.Reset();
  self->Report(Link::kConnected, "");
  const std::string& status = self->settings_.topics.status;
  mosquitto_publish(mosq, nullptr, status.c_str(), static_cast<int>(kOnline.size()), kOnline.data(), 1, true);
  if (const std::optional<Discovery>& discovery = self->settings_.discovery) {
    mosquitto_subscribe(mosq, nullptr, discovery->home_assistant_status_topic.c_str(), 1);
    // The node's retained configs come back: those this version no longer sends are cleared.
    mosquitto_subscribe(mosq, nullptr, discovery->node_config_filter.c_str(), 0);
    self->SendDiscovery();
  }
}

void Client::OnPublish(mosquitto*, void* self_pointer, int mid) {
  auto* self = static_cast<Client*>(self_pointer);
  self->states_in_flight_.erase(mid);
  if (self->offline_mid_ == mid) self->offline_mid_.reset();
}

void Client::OnMessage(mosquitto*, void* self_pointer, const mosquitto_message* message) {
  auto* self = static_cast<Client*>(self_pointer);
  const std::optional<Discovery>& discovery = self->settings_.discovery;
  if (!discovery) return;
  if (message->topic == discovery->home_assistant_status_topic) {
    const std::string_view payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    if (payload == kHomeAssistantOnline) self->SendDiscovery();
    return;
  }
  // An empty retained message is how a config is removed.
  if (message->retain && message->payloadlen > 0 && IsStaleConfig(*discovery, message->topic)) {
    mosquitto_publish(self->mosq_, nullptr, message->topic, 0, nullptr, 1, true);
  }
}

}  // namespace publisher
