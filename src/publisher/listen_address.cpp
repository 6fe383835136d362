/*
 * Splits the text at its last colon, checks the port itself and leaves the host to getaddrinfo,
 * whose first result becomes the address.
 */
#include "listen_address.h"

#include <netdb.h>

#include <charconv>
#include <cstring>

namespace publisher {

std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string* error) {
  // The last colon, since an IPv6 literal has its own: "[::1]:80" gives "[::1]" and "80".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *error = "'" + text + "' is not ADDR:PORT";
    return std::nullopt;
  }
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned number = 0;
  const char* end = port.data() + port.size();
  const auto parsed = std::from_chars(port.data(), end, number);
  // from_chars stops at the x of "80x", short of the end, so trailing text is refused.
  if (port.empty() || parsed.ec != std::errc() || parsed.ptr != end || number > 65535) {
    *error = "'" + port + "' is not a port from 0 to 65535";
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  const bool every = host.empty() || host == "*";
  if (every) hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(every ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (status != 0 || !found) {
    *error = "cannot use the address '" + host + "': " + gai_strerror(status);
    return std::nullopt;
  }
  ListenAddress address;
  std::memcpy(&address.address, found->ai_addr, found->ai_addrlen);
  address.length = found->ai_addrlen;
  freeaddrinfo(found);
  address.host =
      every ? "0.0.0.0" : (address.address.ss_family == AF_INET6 ? "[" + host + "]" : host);
  return address;
}

}  // namespace publisher
