/*
 * Runs a real mosquitto as a child process, with its config, passwords and log in a temporary
 * folder, and provides loopback sockets that misbehave in chosen ways. The constructor picks the
 * ports and writes the config; Start launches the child and returns once its listeners accept
 * connections. Kill ends the child but keeps the folder and the ports, so a later Start brings the
 * broker back at the same address. The socket helpers at the top serve both the broker and the
 * listeners at the end.
 */
#include "mosquitto_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "hang_limit.h"

namespace test {
namespace {

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";

// `address` ("127.0.0.1", "::1") and `port` as a socket address, with its size.
std::pair<sockaddr_storage, socklen_t> SocketAddress(const std::string& address, int port) {
  sockaddr_storage storage{};
  if (address.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    return {storage, sizeof(sockaddr_in)};
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
  return {storage, sizeof(sockaddr_in6)};
}

int SocketFor(const sockaddr_storage& address) {
  const int made = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (made < 0) throw std::runtime_error("no socket");
  return made;
}

// Needs only the TCP handshake and sends no MQTT, so it says that something listens there, not
// that a login would work.
bool PortAnswers(const std::string& host, int port) {
  const auto [address, size] = SocketAddress(host, port);
  const int probe = SocketFor(address);
  const bool answered = connect(probe, reinterpret_cast<const sockaddr*>(&address), size) == 0;
  close(probe);
  return answered;
}

}  // namespace

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads back which. `type`
// can carry flags such as SOCK_CLOEXEC beside the socket type.
int ListenOnLoopback(int type, int* port) {
  const int listener = socket(AF_INET, type, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  *port = ntohs(address.sin_port);
  return listener;
}

// Binds without listening, so no connection ever exists on the port and the broker can bind it
// right after the close.
int FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(probe);
    throw std::runtime_error("no free loopback port");
  }
  close(probe);
  return ntohs(address.sin_port);
}

void RunShell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// plain_port_ starts out equal to port_ and differs only when a second listener is written below.
MosquittoBroker::MosquittoBroker(BrokerOptions options, bool start)
    : address_(options.address), port_(FreeLoopbackPort()), plain_port_(port_), tls_(!options.certificate_file.empty()) {
  char folder[] = "/tmp/envmon-broker-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = folder;
  std::ofstream config(directory_ + "/mosquitto.conf");
  config << "persistence false\n"
         // Run as root, the broker would otherwise switch to its own user, who cannot read this folder.
         << "user root\n"
         << "log_type all\n";
  if (options.users.empty()) {
    config << "allow_anonymous true\n";
  } else {
    // Written here so that the file named in the config exists by the time the broker starts.
    WritePasswords(options.users);
    config << "allow_anonymous false\npassword_file " << directory_ << "/passwords\n";
  }
  config << "listener " << port_ << " " << address_ << "\n";
  if (tls_) config << "certfile " << options.certificate_file << "\nkeyfile " << options.key_file << "\n";
  if (tls_ || address_ != "127.0.0.1") {
    plain_port_ = FreeLoopbackPort();
    config << "listener " << plain_port_ << " 127.0.0.1\n";
  }
  // Flushes the config before Start, whose child reads it while this constructor is still running.
  config.close();
  if (start) Start();
}

MosquittoBroker::~MosquittoBroker() {
  // Goes first, so that no running broker still writes into the folder as it is removed.
  Kill();
  std::filesystem::remove_all(directory_);
}

void MosquittoBroker::Start() {
  // A second Start on a running broker does nothing.
  if (broker_) return;
  const std::string config = directory_ + "/mosquitto.conf";
  const std::string log = directory_ + "/mosquitto.log";
  broker_.emplace(
      [&] {
        // Appending keeps the lines of earlier runs, so log() covers restarts too.
        freopen(log.c_str(), "a", stdout);
        freopen(log.c_str(), "a", stderr);
        execl(kMosquitto, kMosquitto, "-c", config.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffers the child
        // inherited from the test.
        _exit(127);
      },
      ForkedChild::Errors::Inherited, ForkedChild::Output::Own);
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (PortAnswers(address_, port_) && PortAnswers("127.0.0.1", plain_port_)) return;
    // With a deadline of now this only asks whether the child has ended, so a broker that refuses
    // its config fails at once, not after the whole hang limit.
    if (broker_->wait_until(std::chrono::steady_clock::now())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  broker_.reset();
  throw std::runtime_error("mosquitto did not start: " + this->log());
}

void MosquittoBroker::WritePasswords(const Users& users) {
  const std::string passwords = directory_ + "/passwords";
  // Starting from no file drops the users who are not in the new list.
  std::filesystem::remove(passwords);
  for (const auto& [name, password] : users) {
    // -c creates the file and would overwrite an existing one, so only the first user gets it.
    RunShell("mosquitto_passwd -b " + std::string(std::filesystem::exists(passwords) ? "" : "-c ") + "'" +
             passwords + "' '" + name + "' '" + password + "' 2>/dev/null");
  }
}

// A running broker rereads the file on SIGHUP; a stopped one finds it at its next Start. It counts
// only for a broker built with users, as only then does the config name the file.
void MosquittoBroker::SetUsers(const Users& users) {
  WritePasswords(users);
  if (broker_) broker_->signal(SIGHUP);
}

// A stopped process keeps its sockets, so clients see a connection that stays open and goes
// silent, not one that closes.
void MosquittoBroker::Freeze() {
  if (broker_) broker_->signal(SIGSTOP);
}

// The child goes with SIGKILL and is waited for.
void MosquittoBroker::Kill() { broker_.reset(); }

// Over TLS the client compares the host with the certificate, hence the name in place of the
// address.
std::string MosquittoBroker::url() const { return url(tls_ ? "localhost" : "127.0.0.1"); }

std::string MosquittoBroker::url(const std::string& host) const {
  return (tls_ ? "mqtts://" : "mqtt://") + host + ":" + std::to_string(port_);
}

std::string MosquittoBroker::log() const {
  std::ifstream file(directory_ + "/mosquitto.log");
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// Nothing ever calls accept, yet the kernel completes the handshake: a client connects and then
// waits for an answer that does not come.
SilentListener::SilentListener() { socket_ = ListenOnLoopback(SOCK_STREAM, &port_); }

SilentListener::~SilentListener() { close(socket_); }

// Once the filler holds the queue's only place, Linux leaves further attempts unanswered, so a
// client's connect hangs where a closed port would refuse it.
DeafPort::DeafPort(const std::string& host, int port) {
  const auto [address, size] = SocketAddress(host, port);
  listener_ = SocketFor(address);
  const int yes = 1;
  // Lets the bind succeed while old connections of a broker that used this port are still in
  // TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // A backlog of 0 holds one connection that nobody accepts; the filler is it.
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), size) != 0 || listen(listener_, 0) != 0) {
    close(listener_);
    throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port));
  }
  filler_ = SocketFor(address);
  if (connect(filler_, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    close(filler_);
    close(listener_);
    throw std::runtime_error("cannot fill the queue of " + host + " port " + std::to_string(port));
  }
}

DeafPort::~DeafPort() {
  close(filler_);
  close(listener_);
}

// Binds to ::1 on any free port, which fails where the machine has no IPv6 loopback. It calls
// socket() directly because SocketFor would throw where the answer is just false.
bool HasIpv6Loopback() {
  const auto [address, size] = SocketAddress("::1", 0);
  const int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = probe >= 0 && bind(probe, reinterpret_cast<const sockaddr*>(&address), size) == 0;
  if (probe >= 0) close(probe);
  return bound;
}

}  // namespace test
