// A real Mosquitto on a free loopback port, in a folder of its own, for one test; and a port that
// takes connections and never answers. Both go when the object goes.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forked_child.h"

namespace test {

using Users = std::vector<std::pair<std::string, std::string>>;  // name, password

struct BrokerOptions {
  // With users, only they may connect, each with its password.
  Users users;
  // With a certificate, port() speaks TLS only; plain_port() stays plain for the test's subscriber.
  std::string certificate_file;
  std::string key_file;
  // The one address port() listens on ("::1": a broker on IPv6 only); plain_port() is on
  // 127.0.0.1, where the test's subscriber connects, whenever port() is not.
  std::string address = "127.0.0.1";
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
  // SIGSTOP: the connections stay open and nothing is answered (Kill() still ends it).
  void Freeze();
  // New users, taken up by the running broker at once (SIGHUP): a test lets its subscriber in
  // first, then the client under test, so that nothing the client sends goes unseen.
  void SetUsers(const Users& users);

  int port() const { return port_; }
  int plain_port() const { return plain_port_; }
  // "mqtt://127.0.0.1:<port>" (or mqtts://localhost:<port> with TLS, the certificate's name).
  std::string url() const;
  // The same for the broker reached by `host` (a name the test's /etc/hosts gives it).
  std::string url(const std::string& host) const;
  // What the broker logged.
  std::string log() const;

 private:
  void WritePasswords(const Users& users);

  std::string directory_;
  std::string address_;
  int port_;
  int plain_port_;
  bool tls_;
  std::optional<ForkedChild> broker_;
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

// A loopback port (on `address`, "127.0.0.1" or "::1") whose queue of connections is full, so
// that the kernel drops each new SYN: a connection to it is neither made nor refused, as with an
// address a firewall swallows or a route that leads nowhere.
class DeafPort {
 public:
  DeafPort(const std::string& address, int port);
  ~DeafPort();
  DeafPort(const DeafPort&) = delete;
  DeafPort& operator=(const DeafPort&) = delete;

 private:
  int listener_ = -1;
  int filler_ = -1;
};

// 127.0.0.1 at `port` (0: the system picks one at bind time).
sockaddr_in Loopback(int port);

// A TCP socket of `type` (SOCK_STREAM with its flags) listening on 127.0.0.1 at a port the
// system picks, which goes to `*port`; throws when it cannot listen.
int ListenOnLoopback(int type, int* port);

// A free loopback TCP port (free when asked: the caller binds it soon after).
int FreeLoopbackPort();

// Whether this machine's loopback has IPv6 (::1).
bool HasIpv6Loopback();

// Runs `command` with /bin/sh; throws when it fails.
void RunShell(const std::string& command);

}  // namespace test
