// The broker's address as the user writes it: mqtt://host[:port] or mqtts://host[:port].
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace publisher {

struct BrokerUrl {
  std::string host;  // a name, an IPv4 address or an IPv6 address without its brackets
  int port = 0;
  bool tls = false;
};

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;

// nullopt with `*error` set to one line naming the text when it is not a broker URL (a URL with
// credentials is not named: it holds a password).
std::optional<BrokerUrl> ParseBrokerUrl(std::string_view text, std::string* error);

// "host:port", with brackets around an IPv6 address: how the log lines name the broker.
std::string DisplayName(const BrokerUrl& url);

// Names and addresses that never leave the machine (no lookup: the text decides).
bool IsLoopbackHost(std::string_view host);

// A CA file only makes sense for mqtts://, and must be readable; nullopt when it is fine.
std::optional<std::string> CheckCaFile(const BrokerUrl& url, const std::string& ca_file);

}  // namespace publisher
