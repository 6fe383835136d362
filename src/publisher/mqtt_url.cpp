/*
 * Turns the broker address a user types into host, port and TLS flag, and answers questions about
 * the result. ParseBrokerUrl cuts the text from left to right, scheme first, then host and port,
 * and leaves through Fail at the first thing it can't accept. DisplayName and CheckCaFile work on
 * the parsed struct, while IsLoopbackHost takes just the host text. Nothing is looked up on the
 * network.
 */
#include "mqtt_url.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "mqtt_quoted.h"

namespace publisher {
namespace {

constexpr std::string_view kUsage = "use mqtt://host[:port] or mqtts://host[:port]";

// Returns an empty BrokerUrl optional so that a caller can fill `*error` and leave in one
// statement. It repeats `text`, so it must not be called before the check for '@' has passed.
std::optional<BrokerUrl> Fail(std::string_view text, const std::string& why, std::string* error) {
  *error = Quoted(text) + ": " + why;
  return std::nullopt;
}

// A DNS name or an IPv4 address; within brackets, an IPv6 address.
bool IsHost(std::string_view host, bool bracketed) {
  // Only the characters are compared, so an empty host would pass; the caller refuses that first.
  const std::string_view allowed = bracketed ? "0123456789abcdefABCDEF:."
                                             : "0123456789abcdefghijklmnopqrstuvwxyz"
                                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ.-_";
  return host.find_first_not_of(allowed) == std::string_view::npos;
}

std::optional<int> ParsePort(std::string_view digits) {
  int port = 0;
  auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || status != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::optional<BrokerUrl> ParseBrokerUrl(std::string_view text, std::string* error) {
  // A URL with user information holds a password: the message does not repeat it.
  if (text.find('@') != std::string_view::npos) {
    *error = "credentials do not belong in the URL; use --username and --password-file";
    return std::nullopt;
  }
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return Fail(text, "not a broker URL; " + std::string(kUsage), error);
  std::string scheme(text.substr(0, scheme_end));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  BrokerUrl url;
  if (scheme == "mqtts") {
    url.tls = true;
  } else if (scheme != "mqtt") {
    return Fail(text, "unsupported scheme '" + scheme + "'; " + std::string(kUsage), error);
  }
  std::string_view rest = text.substr(scheme_end + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    return Fail(text, "a broker URL has no path; " + std::string(kUsage), error);
  }
  std::string_view port_text;
  bool has_port = false;
  const bool bracketed = rest.starts_with('[');
  if (bracketed) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return Fail(text, "unclosed '[' around an IPv6 address", error);
    // For "[::1]:8883" `close` is 4, so the host is the 3 characters "::1" and `after` is ":8883".
    url.host = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Fail(text, "unexpected text after ']'", error);
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const size_t colon = rest.find(':');
    // With two colons and no brackets, as in "::1:1883", nothing tells where the address ends and
    // the port begins.
    if (colon != std::string_view::npos && rest.find(':', colon + 1) != std::string_view::npos) {
      return Fail(text, "an IPv6 address needs brackets, as in mqtt://[::1]:1883", error);
    }
    url.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      has_port = true;
    }
  }
  if (url.host.empty()) return Fail(text, "no host; " + std::string(kUsage), error);
  if (!IsHost(url.host, bracketed)) {
    const char* why = bracketed ? " is not an IPv6 address" : " is not a host name or an address";
    return Fail(text, Quoted(url.host) + why, error);
  }
  // The default depends on the scheme, and a port in the URL then replaces it.
  url.port = url.tls ? kMqttsPort : kMqttPort;
  if (has_port) {
    const std::optional<int> port = ParsePort(port_text);
    if (!port) return Fail(text, "port '" + std::string(port_text) + "' is not a number from 1 to 65535", error);
    url.port = *port;
  }
  return url;
}

std::string DisplayName(const BrokerUrl& url) {
  const bool ipv6 = url.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "ip6-localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;  // 127.0.0.0/8
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, std::string(host).c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.x.x, an IPv4 loopback address written as IPv6
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::optional<std::string> CheckCaFile(const BrokerUrl& url, const std::string& ca_file) {
  if (ca_file.empty()) return std::nullopt;
  if (!url.tls) return "a CA file is only used with an mqtts:// broker";
  // This tells only whether the file can be read now; its contents are not looked at.
  if (access(ca_file.c_str(), R_OK) != 0) {
    return "cannot read CA file '" + ca_file + "': " + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace publisher
