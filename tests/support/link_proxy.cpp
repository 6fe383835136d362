/*
 * Relays bytes between clients and the broker in one thread, which alone holds the list of links
 * and closes their sockets. Cut and the destructor only write to an eventfd that wakes the
 * thread's poll, so the list needs no lock.
 */
#include "link_proxy.h"

#include "mosquitto_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace test {
namespace {

// Closed with a reset, not a FIN: what the peer sees of a link that is gone.
void Reset(int socket) {
  // Lingering on with a time of 0 makes close drop unsent data and send the reset.
  const linger now{1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(socket);
}

}  // namespace

LinkProxy::LinkProxy(int broker_port) : broker_port_(broker_port) {
  listener_ = ListenOnLoopback(SOCK_STREAM | SOCK_CLOEXEC, &port_);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, because the thread uses the listener and the eventfd at once.
  relay_ = std::thread(&LinkProxy::Relay, this);
}

LinkProxy::~LinkProxy() {
  // Set before the wake-up, or the thread could go back to sleep without seeing it and join would
  // hang.
  stopping_ = true;
  Cut();
  relay_.join();
  close(wake_);
  close(listener_);
}

// Returns without waiting for the resets, which the relay thread does when it wakes.
void LinkProxy::Cut() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void LinkProxy::Relay() {
  std::vector<std::pair<int, int>> links;  // client side, broker side
  const auto cut_all = [&] {
    for (const auto& [client, broker] : links) {
      Reset(client);
      Reset(broker);
    }
    links.clear();
  };
  while (!stopping_) {
    // Link i sits at 2 + 2i (client) and 3 + 2i (broker); link 1 is at 4 and 5.
    std::vector<pollfd> watched{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& [client, broker] : links) {
      watched.push_back({client, POLLIN, 0});
      watched.push_back({broker, POLLIN, 0});
    }
    if (poll(watched.data(), watched.size(), -1) <= 0) continue;
    if (watched[0].revents != 0) {
      std::uint64_t count;
      // Empties the counter; otherwise poll would return at once every time.
      [[maybe_unused]] const ssize_t read_back = read(wake_, &count, sizeof count);
      cut_all();
      continue;
    }
    // Each direction copied as it comes (blocking writes: loopback takes them at once); a side that
    // closes ends its link.
    std::vector<std::pair<int, int>> kept;
    for (std::size_t i = 0; i < links.size(); ++i) {
      bool open = true;
      for (const auto& [from, to, revents] :
           {std::tuple{links[i].first, links[i].second, watched[2 + 2 * i].revents},
            std::tuple{links[i].second, links[i].first, watched[3 + 2 * i].revents}}) {
        if (!open || revents == 0) continue;
        char buffer[16384];
        const ssize_t got = read(from, buffer, sizeof buffer);
        open = got > 0 && write(to, buffer, static_cast<std::size_t>(got)) == got;
      }
      if (open) {
        kept.push_back(links[i]);
      } else {
        Reset(links[i].first);
        Reset(links[i].second);
      }
    }
    // A new link goes straight into `kept`, after the loop, so `links` and `watched` still match
    // by index there.
    if (watched[1].revents != 0) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = Loopback(broker_port_);
      if (client >= 0 && connect(broker, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        kept.emplace_back(client, broker);
      } else {
        if (client >= 0) Reset(client);
        close(broker);
      }
    }
    links = std::move(kept);
  }
  cut_all();
}

}  // namespace test
