#include "mqtt_client.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>


namespace publisher {
namespace {

// States handed to libmosquitto and not yet acknowledged; the rest wait in our queue, where the
// bound and the dropping apply.
constexpr std::size_t kStatesInFlight = 20;
// The CONNACK codes of MQTT 3.1.1 that mean the credentials are not accepted.
constexpr int kBadUsernameOrPassword = 4;
constexpr int kNotAuthorised = 5;
// At a stop, once the flush limit is up: how long the DISCONNECT may still take to be written.
constexpr std::chrono::milliseconds kDisconnectGrace{100};
// Reads in a row for the records TLS has already decrypted, which the socket no longer shows.
constexpr int kPendingTlsReads = 1000;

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

void Check(int code, const std::string& what) {
  if (code != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: " + what + ": " + ErrorText(code, errno));
}

// The library keeps a message it has given an id even when the write that followed failed (the
// connection is going), and sends it on the next connection. Only a message refused before that
// (a topic or payload it does not take, no memory) is not sent.
bool Kept(int code, int mid) { return code == MOSQ_ERR_SUCCESS || (mid != 0 && code != MOSQ_ERR_NOMEM); }

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

int MillisecondsUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  // Rounded up: a wait that ends before its deadline would only come back to wait again.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

std::string Within(std::chrono::milliseconds limit) { return "within " + std::to_string(limit.count()) + " ms"; }

}  // namespace

Client::Client(ClientSettings settings)
    : settings_(std::move(settings)),
      broker_name_(DisplayName(settings_.broker)),
      queue_(settings_.queue_capacity),
      backoff_(settings_.backoff, std::random_device{}()) {
  if (!settings_.log) settings_.log = LogToStderr;
  LibraryInit();
  if (auto warning = PlainPasswordWarning(settings_.broker, settings_.credentials)) settings_.log(*warning);
  if (settings_.broker.tls) tls_.emplace(settings_.broker.host, settings_.ca_file);
  std::unique_ptr<mosquitto, void (*)(mosquitto*)> mosq(mosquitto_new(ClientId(settings_.node).c_str(), true, this),
                                                        mosquitto_destroy);
  if (!mosq) throw std::runtime_error("mqtt: cannot create a client: " + std::string(std::strerror(errno)));
  mosquitto_connect_callback_set(mosq.get(), OnConnect);
  mosquitto_publish_callback_set(mosq.get(), OnPublish);
  mosquitto_message_callback_set(mosq.get(), OnMessage);
  // Only OpenSSL's reasons are wanted from the library's log; without TLS nothing is formatted.
  if (tls_) mosquitto_log_callback_set(mosq.get(), OnLog);
  Check(mosquitto_will_set(mosq.get(), settings_.topics.status.c_str(), static_cast<int>(kOffline.size()),
                           kOffline.data(), 1, true),
        "cannot leave a will on " + settings_.topics.status);
  const Credentials& credentials = settings_.credentials;
  if (!credentials.username.empty()) {
    Check(mosquitto_username_pw_set(mosq.get(), credentials.username.c_str(),
                                    credentials.password ? credentials.password->c_str() : nullptr),
          "cannot log in with these credentials");
  }
  if (tls_) {
    // Our context as it is: the library's defaults would check the certificate against the
    // address connected to.
    Check(mosquitto_int_option(mosq.get(), MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0), "cannot use TLS");
    Check(mosquitto_void_option(mosq.get(), MOSQ_OPT_SSL_CTX, tls_->get()), "cannot use TLS");
  }
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) throw std::runtime_error("mqtt: cannot make an eventfd: " + std::string(std::strerror(errno)));
  mosq_ = mosq.release();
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
  close(wake_);
}

void Client::CountDropped() {
  if (settings_.counters)
    settings_.counters->mqtt_states_dropped.store(queue_.dropped(), std::memory_order_relaxed);
}

void Client::PublishSerialised(std::string state) {
  if (stopping_) return;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // The network thread asleep on an idle link over plain TCP: the library is ours until it
    // wakes, and writes the state from here, at once and without blocking; the thread sleeps on
    // until the acknowledgement. A TLS session is the network thread's alone. The thread is woken
    // for what the socket did not take and for a failed write; a state the library refuses is
    // queued, and the thread tries it again and says why.
    const bool direct = wants_states_ && !tls_;
    std::optional<std::string> counted;
    if (direct) counted = queue_.Counted(state);
    int code = MOSQ_ERR_SUCCESS;
    if (direct && HandOver(counted ? *counted : state, &code)) {
      wake = code != MOSQ_ERR_SUCCESS || mosquitto_want_write(mosq_);
      wants_states_ = !wake && states_in_flight_ < kStatesInFlight;
    } else {
      queue_.Push(std::move(state));
      CountDropped();
      wake = std::exchange(wants_states_, false);
    }
  }
  if (wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
  }
}

void Client::Stop() {
  if (stopping_.exchange(true)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
  if (network_.joinable()) network_.join();
}

void Client::Run() {
  for (;;) {
    // A stop during the wait between attempts (the broker may be back by now): one more attempt
    // for what is pending, within the flush limit.
    if (stopping_) {
      std::lock_guard lock(mutex_);
      if (queue_.empty() && states_in_flight_ == 0) return;
    }
    Attempt();
    // A stop during the attempt: it has flushed, or the broker was not there in time.
    if (stopping_) return;
    const Clock::time_point retry = Clock::now() + backoff_.Next();
    while (!stopping_ && Clock::now() < retry) Wait(0, -1, retry);
  }
}

void Client::Attempt() {
  connected_ = false;
  refusal_.reset();
  const std::optional<Addresses> addresses = LookUp();
  if (!addresses) return;
  std::vector<std::string> failures;
  for (const std::string& address : *addresses) {
    const std::optional<std::string> failure = TryAddress(address);
    if (!failure) {
      Serve();
      return;
    }
    if (refusal_) {
      // The broker answered: its other addresses would say the same.
      Report(refusal_->first, refusal_->second);
      return;
    }
    if (StopDeadlinePassed()) return;
    failures.push_back(address == settings_.broker.host ? *failure : address + ": " + *failure);
  }
  Report(Link::kUnreachable, Joined(failures));
}

std::optional<Addresses> Client::LookUp() {
  const std::string& host = settings_.broker.host;
  if (IsIpAddress(host)) return Addresses{host};
  const NameLookup lookup(host);
  while (!Wait(0, lookup.fd(), std::nullopt).other) {
    if (StopDeadlinePassed()) return std::nullopt;
  }
  std::variant<Addresses, std::string> result = lookup.result();
  if (const auto* error = std::get_if<std::string>(&result)) {
    Report(Link::kUnreachable, *error);
    return std::nullopt;
  }
  return std::get<Addresses>(std::move(result));
}

std::optional<std::string> Client::TryAddress(const std::string& address) {
  tls_error_.reset();
  if (tls_) tls_->TakeRefusal();
  errno = 0;
  const int code = mosquitto_connect_async(mosq_, address.c_str(), settings_.broker.port,
                                           static_cast<int>(settings_.keepalive.count()));
  // With TLS the library starts the handshake at once, and its first write may be what meets a
  // refused connection, taking the socket's error with it.
  const int connect_errno = errno;
  if (code != MOSQ_ERR_SUCCESS) return FailureText(code, connect_errno);
  // The TCP connection: the socket turns writable once it is made or has failed.
  const Clock::time_point connect_by = Clock::now() + settings_.connect_limit;
  for (;;) {
    if (Clock::now() >= connect_by || StopDeadlinePassed()) return "no connection " + Within(settings_.connect_limit);
    if (Wait(POLLOUT, -1, connect_by).socket != 0) break;
  }
  const int socket = mosquitto_socket(mosq_);
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  sockaddr_storage peer;
  socklen_t peer_size = sizeof peer;
  if (error == 0 && getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    error = connect_errno != 0 && connect_errno != EINPROGRESS && connect_errno != EAGAIN ? connect_errno : errno;
  }
  if (error != 0) return std::strerror(error);
  // The broker's answer: the TLS handshake, then the CONNACK to our CONNECT.
  const Clock::time_point answer_by = Clock::now() + settings_.answer_limit;
  while (!connected_) {
    if (Clock::now() >= answer_by || StopDeadlinePassed()) return "no answer " + Within(settings_.answer_limit);
    const Ready ready = Wait(SocketEvents(), -1, answer_by);
    if (ready.socket == 0) continue;
    const int driven = Drive(ready);
    if (driven != MOSQ_ERR_SUCCESS) return refusal_ ? std::string() : FailureText(driven, saved_errno_);
  }
  return std::nullopt;
}

void Client::Serve() {
  while (!stopping_) {
    SendDiscovery();
    SendStates();
    short events = 0;
    {
      std::lock_guard lock(mutex_);
      const bool room = states_in_flight_ < kStatesInFlight;
      // A state that came while the others were handed over.
      if (room && !queue_.empty()) continue;
      events = SocketEvents();
      wants_states_ = room;
    }
    std::optional<Clock::time_point> keepalive;
    if (settings_.keepalive.count() > 0) keepalive = keepalive_due_;
    const Ready ready = Wait(events, -1, keepalive);
    {
      // Awake, the library is this thread's alone again: a Publish() from now on only queues.
      std::lock_guard lock(mutex_);
      wants_states_ = false;
    }
    const int code = Drive(ready);
    if (code != MOSQ_ERR_SUCCESS) {
      connected_ = false;
      Report(Link::kLost, FailureText(code, saved_errno_));
      return;
    }
  }
  FlushAndDisconnect();
}

void Client::FlushAndDisconnect() {
  int mid = 0;
  if (Send(Sent::kStatus, settings_.topics.status, kOffline, true, &mid)) offline_mid_ = mid;
  while (!StopDeadlinePassed()) {
    // A burst under way goes too: a run stopped just after it connected still leaves its configs.
    SendDiscovery();
    SendStates();
    if (FlushDone()) break;
    // The connection is gone: what is left cannot go.
    if (Drive(Wait(SocketEvents(), -1, std::nullopt)) != MOSQ_ERR_SUCCESS) return;
  }
  mosquitto_disconnect(mosq_);
  // The DISCONNECT is written at once unless the socket is full; then it gets a little longer.
  const Clock::time_point give_up = Clock::now() + kDisconnectGrace;
  while (mosquitto_want_write(mosq_) && Clock::now() < give_up) {
    pollfd out{mosquitto_socket(mosq_), POLLOUT, 0};
    if (poll(&out, 1, MillisecondsUntil(give_up)) <= 0 || mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
  }
}

Client::Ready Client::Wait(short events, int other, std::optional<Clock::time_point> deadline) {
  if (const std::optional<Clock::time_point> stop = StopDeadline(); stop && !(deadline && *deadline < *stop)) {
    deadline = stop;
  }
  pollfd watched[3] = {{wake_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
  if (events != 0) watched[1] = {mosquitto_socket(mosq_), events, 0};
  if (other >= 0) watched[2] = {other, POLLIN, 0};
  Ready ready;
  if (poll(watched, 3, MillisecondsUntil(deadline)) <= 0) return ready;
  if (watched[0].revents != 0) {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t read_back = read(wake_, &count, sizeof count);
  }
  ready.socket = watched[1].revents;
  ready.other = watched[2].revents != 0;
  return ready;
}

std::optional<Client::Clock::time_point> Client::StopDeadline() {
  if (!stopping_) return std::nullopt;
  if (!stop_deadline_) stop_deadline_ = Clock::now() + settings_.flush_limit;
  return stop_deadline_;
}

bool Client::StopDeadlinePassed() {
  const std::optional<Clock::time_point> deadline = StopDeadline();
  return deadline && Clock::now() >= *deadline;
}

short Client::SocketEvents() const { return static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)); }

int Client::Drive(const Ready& ready) {
  int code = MOSQ_ERR_SUCCESS;
  if (ready.socket != 0) {
    // Also on a writable socket: a TLS handshake goes on in the library's read.
    code = mosquitto_loop_read(mosq_, 1);
    for (int more = 0; code == MOSQ_ERR_SUCCESS && more < kPendingTlsReads; ++more) {
      const auto* ssl = static_cast<const SSL*>(mosquitto_ssl_get(mosq_));
      if (ssl == nullptr || SSL_pending(ssl) == 0) break;
      code = mosquitto_loop_read(mosq_, 1);
    }
  }
  if (code == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) code = mosquitto_loop_write(mosq_, 1);
  // Sends a PINGREQ when one is due, and gives up on a broker that did not answer the last.
  if (code == MOSQ_ERR_SUCCESS && connected_) code = mosquitto_loop_misc(mosq_);
  saved_errno_ = errno;
  // Whatever the library did, its next keep-alive is due at most this long after it.
  keepalive_due_ = Clock::now() + settings_.keepalive;
  return code;
}

void Client::SendDiscovery() {
  if (!settings_.discovery || !next_config_) return;
  const std::vector<RetainedMessage>& configs = settings_.discovery->configs;
  while (*next_config_ < configs.size() && configs_in_flight_ < configs.size()) {
    const RetainedMessage& config = configs[(*next_config_)++];
    Send(Sent::kConfig, config.topic, config.payload, true);
  }
  if (*next_config_ == configs.size()) next_config_.reset();
}

void Client::SendStates() {
  for (;;) {
    std::optional<std::string> refused;
    {
      // The lock is held across mosquitto_publish so that a state is taken out only once the
      // library has it.
      std::lock_guard lock(mutex_);
      if (states_in_flight_ >= kStatesInFlight) return;
      const std::optional<std::string> state = queue_.Front();
      if (!state) return;
      int code = MOSQ_ERR_SUCCESS;
      if (HandOver(*state, &code)) {
        queue_.PopFront();
      } else {
        // Counted in the next state's "dropped".
        queue_.DropFront();
        CountDropped();
        refused = ErrorText(code, errno);
      }
    }
    if (refused) settings_.log("mqtt: cannot publish on " + settings_.topics.state + " (" + *refused + ")");
  }
}

bool Client::HandOver(const std::string& state, int* code) {
  int mid = 0;
  // Queues the packet and tries one non-blocking write of what is queued.
  *code = mosquitto_publish(mosq_, &mid, settings_.topics.state.c_str(), static_cast<int>(state.size()), state.data(),
                            1, false);
  if (!Kept(*code, mid)) return false;
  in_flight_[mid] = Sent::kState;
  ++states_in_flight_;
  return true;
}

bool Client::Send(Sent kind, const std::string& topic, std::string_view payload, bool retain, int* sent_mid) {
  int mid = 0;
  const int code =
      mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
  if (!Kept(code, mid)) {
    settings_.log("mqtt: cannot publish on " + topic + " (" + ErrorText(code, errno) + ")");
    return false;
  }
  std::lock_guard lock(mutex_);
  in_flight_[mid] = kind;
  if (kind == Sent::kConfig) ++configs_in_flight_;
  if (sent_mid != nullptr) *sent_mid = mid;
  return true;
}

void Client::Subscribe(const std::string& filter, int qos) {
  const int code = mosquitto_subscribe(mosq_, nullptr, filter.c_str(), qos);
  if (code != MOSQ_ERR_SUCCESS) settings_.log("mqtt: cannot subscribe to " + filter + " (" + ErrorText(code, errno) + ")");
}

bool Client::FlushDone() {
  std::lock_guard lock(mutex_);
  return states_in_flight_ == 0 && configs_in_flight_ == 0 && !next_config_ && !offline_mid_ && queue_.empty();
}

std::string Client::FailureText(int code, int saved_errno) {
  // A failed handshake shows in the library's code as a TLS or protocol error; OpenSSL knows why.
  if (tls_) {
    if (std::optional<std::string> refusal = tls_->TakeRefusal()) return "TLS: " + *refusal;
    if (tls_error_) return "TLS: " + *std::exchange(tls_error_, std::nullopt);
  }
  return ErrorText(code, saved_errno);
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

void Client::OnConnect(mosquitto*, void* self_pointer, int code) {
  auto* self = static_cast<Client*>(self_pointer);
  if (code != 0) {
    const Link link = code == kBadUsernameOrPassword || code == kNotAuthorised ? Link::kNotAuthorised : Link::kRefused;
    self->refusal_ = {link, mosquitto_connack_string(code)};
    return;
  }
  self->connected_ = true;
  self->backoff_.Reset();
  self->Report(Link::kConnected, "");
  self->Send(Sent::kStatus, self->settings_.topics.status, kOnline, true);
  if (!self->settings_.reference_topic.empty()) self->Subscribe(self->settings_.reference_topic, 0);
  if (const std::optional<Discovery>& discovery = self->settings_.discovery) {
    self->Subscribe(discovery->home_assistant_status_topic, 1);
    // The node's retained configs come back: those this version no longer sends are cleared.
    self->Subscribe(discovery->node_config_filter, 0);
    // The broker may have lost the retained configs (a restart without persistence).
    self->next_config_ = 0;
  }
}

void Client::OnPublish(mosquitto*, void* self_pointer, int mid) {
  auto* self = static_cast<Client*>(self_pointer);
  std::lock_guard lock(self->mutex_);
  const auto sent = self->in_flight_.find(mid);
  if (sent != self->in_flight_.end()) {
    if (sent->second == Sent::kState) {
      --self->states_in_flight_;
      if (self->settings_.counters)
        self->settings_.counters->mqtt_states_sent.fetch_add(1, std::memory_order_relaxed);
    }
    if (sent->second == Sent::kConfig) --self->configs_in_flight_;
    self->in_flight_.erase(sent);
  }
  if (self->offline_mid_ == mid) self->offline_mid_.reset();
}

void Client::OnMessage(mosquitto*, void* self_pointer, const mosquitto_message* message) {
  auto* self = static_cast<Client*>(self_pointer);
  if (!self->settings_.reference_topic.empty() && message->topic == self->settings_.reference_topic) {
    if (self->settings_.on_reference)
      self->settings_.on_reference(std::string_view(static_cast<const char*>(message->payload),
                                                    static_cast<size_t>(message->payloadlen)));
    return;
  }
  const std::optional<Discovery>& discovery = self->settings_.discovery;
  if (!discovery) return;
  if (message->topic == discovery->home_assistant_status_topic) {
    const std::string_view payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    // One burst at a time: Home Assistant saying "online" again while the configs are still on
    // their way changes nothing, however often it says it.
    if (payload == kHomeAssistantOnline && !self->next_config_ && self->configs_in_flight_ == 0) {
      self->next_config_ = 0;
    }
    return;
  }
  // An empty retained message is how a config is removed.
  if (message->retain && message->payloadlen > 0 && IsStaleConfig(*discovery, message->topic)) {
    self->Send(Sent::kConfig, message->topic, "", true);
  }
}

void Client::OnLog(mosquitto*, void* self_pointer, int level, const char* line) {
  constexpr std::string_view kOpenSslError = "OpenSSL Error";
  const std::string_view text(line);
  if (level != MOSQ_LOG_ERR || !text.starts_with(kOpenSslError)) return;
  // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed": the reason is last.
  static_cast<Client*>(self_pointer)->tls_error_ = std::string(text.substr(text.rfind(':') + 1));
}

}  // namespace publisher
