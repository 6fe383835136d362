// Who the publisher is to the broker. The password comes only from a file, never from the command
// line (where `ps` shows it), and is never logged.
#pragma once

#include <optional>
#include <string>

#include "mqtt_url.h"

namespace publisher {

struct Credentials {
  std::string username;  // empty: anonymous
  std::optional<std::string> password;
};

// The systemd credential the service unit loads (LoadCredential=mqtt-password:...).
inline constexpr const char* kPasswordCredential = "mqtt-password";

// `password_file` when given, else $CREDENTIALS_DIRECTORY/mqtt-password when that exists
// (`credentials_directory` is the variable's value, or null when it is unset). The file's one line,
// without its line end. nullopt with `*error` set when the file cannot be read, is not a regular
// file, is larger than 4 KiB, is empty, has more than one line or a NUL byte, when a password
// comes without a user name, or when the user name cannot be sent (no UTF-8, more than 65,535
// bytes).
std::optional<Credentials> LoadCredentials(const std::string& username, const std::string& password_file,
                                           const char* credentials_directory, std::string* error);

// The warning for a password that would cross the network in clear text; nullopt when there is
// none to give (no password, TLS, or a loopback host).
std::optional<std::string> PlainPasswordWarning(const BrokerUrl& url, const Credentials& credentials);

}  // namespace publisher
