// The broker's name looked up on a thread of its own, so that the network thread can stop
// waiting for a resolver that does not answer (a stop must not wait longer than its flush limit).
// The lookup thread holds only what it shares with this object, and ends when getaddrinfo returns.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace publisher {

// The addresses of a name, numeric ("::1", "192.168.1.20"), in the order the resolver gives them.
using Addresses = std::vector<std::string>;

// An IPv4 or IPv6 address written out, which needs no lookup.
bool IsIpAddress(const std::string& host);

class NameLookup {
 public:
  // Starts looking `host` up for TCP.
  explicit NameLookup(const std::string& host);
  ~NameLookup();
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // Readable once the lookup has ended.
  int fd() const;
  // Once fd() is readable: the addresses, or why there are none (one phrase).
  std::variant<Addresses, std::string> result() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace publisher
