// A TCP relay on a free loopback port to a broker's port, whose connections the test can cut at any
// moment (both sides reset, as a lost Wi-Fi link or a NAT that forgets them ends them) while it
// goes on taking new ones.
#pragma once

#include <atomic>
#include <thread>

namespace test {

class LinkProxy {
 public:
  explicit LinkProxy(int broker_port);
  ~LinkProxy();
  LinkProxy(const LinkProxy&) = delete;
  LinkProxy& operator=(const LinkProxy&) = delete;

  int port() const { return port_; }
  // Resets every connection it relays now.
  void Cut();

 private:
  void Relay();

  int broker_port_;
  int listener_ = -1;
  int port_ = 0;
  int wake_ = -1;  // an eventfd: Cut() and the destructor
  std::atomic<bool> stopping_{false};
  std::thread relay_;
};

}  // namespace test
