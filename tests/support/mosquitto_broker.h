// A real Mosquitto on a free loopback port, in a folder of its own, for one test; and a port that
// takes connections and never answers. Both go when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

namespace test {

struct BrokerOptions {
  // With a user, only that user with that password may connect.
  std::string username;
  std::string password;
  // With a certificate, the listener speaks TLS only.
  std::string certificate_file;
  std::string key_file;
};

class MosquittoBroker {
 public:
  // Picks the port; starts the broker unless `start` is false (a broker that comes later).
  explicit MosquittoBroker(BrokerOptions options = {}, bool start = true);
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Returns once the port takes connections.
  void Start();
  // SIGKILL: sessions and retained messages are gone, the port closes at once.
  void Kill();

  int port() const { return port_; }
  // "mqtt://127.0.0.1:<port>" (or mqtts://localhost:<port> with TLS, the certificate's name).
  std::string url() const;
  // What the broker logged.
  std::string log() const;

 private:
  std::string directory_;
  int port_;
  bool tls_;
  pid_t pid_ = -1;
};

// A loopback port whose connections complete (the kernel's backlog does the handshake) and then
// hear nothing: a broker that accepts and never answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// A free loopback TCP port (free when asked: the caller binds it soon after).
int FreeLoopbackPort();

// Runs `command` with /bin/sh; throws when it fails.
void RunShell(const std::string& command);

}  // namespace test
