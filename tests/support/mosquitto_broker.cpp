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

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool PortAnswers(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(port);
  const bool answered = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return answered;
}

}  // namespace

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

MosquittoBroker::MosquittoBroker(BrokerOptions options, bool start)
    : port_(FreeLoopbackPort()), plain_port_(port_), tls_(!options.certificate_file.empty()) {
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
    WritePasswords(options.users);
    config << "allow_anonymous false\npassword_file " << directory_ << "/passwords\n";
  }
  config << "listener " << port_ << " 127.0.0.1\n";
  if (tls_) {
    config << "certfile " << options.certificate_file << "\nkeyfile " << options.key_file << "\n";
    plain_port_ = FreeLoopbackPort();
    config << "listener " << plain_port_ << " 127.0.0.1\n";
  }
  config.close();
  if (start) Start();
}

MosquittoBroker::~MosquittoBroker() {
  Kill();
  std::filesystem::remove_all(directory_);
}

void MosquittoBroker::Start() {
  if (broker_) return;
  const std::string config = directory_ + "/mosquitto.conf";
  const std::string log = directory_ + "/mosquitto.log";
  broker_.emplace(
      [&] {
        freopen(log.c_str(), "a", stdout);
        freopen(log.c_str(), "a", stderr);
        execl(kMosquitto, kMosquitto, "-c", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      },
      ForkedChild::Errors::Inherited, ForkedChild::Output::Own);
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (PortAnswers(port_) && PortAnswers(plain_port_)) return;
    if (broker_->wait_until(std::chrono::steady_clock::now())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  broker_.reset();
  throw std::runtime_error("mosquitto did not start: " + this->log());
}

void MosquittoBroker::WritePasswords(const Users& users) {
  const std::string passwords = directory_ + "/passwords";
  std::filesystem::remove(passwords);
  for (const auto& [name, password] : users) {
    RunShell("mosquitto_passwd -b " + std::string(std::filesystem::exists(passwords) ? "" : "-c ") + "'" +
             passwords + "' '" + name + "' '" + password + "' 2>/dev/null");
  }
}

void MosquittoBroker::SetUsers(const Users& users) {
  WritePasswords(users);
  if (broker_) broker_->signal(SIGHUP);
}

void MosquittoBroker::Freeze() {
  if (broker_) broker_->signal(SIGSTOP);
}

// The child goes with SIGKILL and is waited for.
void MosquittoBroker::Kill() { broker_.reset(); }

std::string MosquittoBroker::url() const {
  return tls_ ? "mqtts://localhost:" + std::to_string(port_) : "mqtt://127.0.0.1:" + std::to_string(port_);
}

std::string MosquittoBroker::log() const {
  std::ifstream file(directory_ + "/mosquitto.log");
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

SilentListener::SilentListener() {
  socket_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket_, 16) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { close(socket_); }

}  // namespace test
