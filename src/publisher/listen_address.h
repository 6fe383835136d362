// The web server's ADDR:PORT as a socket address.
#ifndef ENVMON_PUBLISHER_LISTEN_ADDRESS_H_
#define ENVMON_PUBLISHER_LISTEN_ADDRESS_H_

#include <sys/socket.h>

#include <optional>
#include <string>

namespace publisher {

struct ListenAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string host;  // as a URL shows it: 0.0.0.0, 127.0.0.1, [::1]
};

// An IPv4 literal, an [IPv6] literal or a host name, or nothing or * for every IPv4 interface,
// then a colon and a port (0: one the system picks). nullopt with `*error` naming what is wrong.
std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string* error);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_LISTEN_ADDRESS_H_
