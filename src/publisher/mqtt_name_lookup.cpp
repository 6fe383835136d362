/*
 * Resolves a host name on a detached thread and signals the end through an eventfd that a poll
 * loop can watch. The thread and the NameLookup share one Shared, so either may finish first, and
 * the last to let go closes the descriptor.
 */
#include "mqtt_name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace publisher {

struct NameLookup::Shared {
  Shared() : done(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (done < 0) throw std::runtime_error("mqtt: cannot make an eventfd: " + std::string(std::strerror(errno)));
  }
  ~Shared() { close(done); }
  const int done;
  std::mutex mutex;
  // Holds an empty address list until the lookup ends, so a reader must wait for fd().
  std::variant<Addresses, std::string> result;
};

namespace {

std::variant<Addresses, std::string> Look(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) return std::string(code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code));
  Addresses addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char numeric[NI_MAXHOST];
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0) {
      continue;
    }
    addresses.emplace_back(numeric);
  }
  freeaddrinfo(found);
  if (addresses.empty()) return std::string("no address");
  return addresses;
}

}  // namespace

bool IsIpAddress(const std::string& host) {
  // Sized for IPv6, the larger of the two forms.
  unsigned char bytes[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

NameLookup::NameLookup(const std::string& host) : shared_(std::make_shared<Shared>()) {
  std::thread([shared = shared_, host] {
    std::variant<Addresses, std::string> result = Look(host);
    // Taken only after Look returns, so result() never waits for the resolver.
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    const std::uint64_t one = 1;
    // Comes after the result is stored, so a readable descriptor means that the result is there.
    // An eventfd takes exactly eight bytes.
    [[maybe_unused]] const ssize_t written = write(shared->done, &one, sizeof one);
  }).detach();
}

NameLookup::~NameLookup() = default;

int NameLookup::fd() const { return shared_->done; }

std::variant<Addresses, std::string> NameLookup::result() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->result;
}

}  // namespace publisher
