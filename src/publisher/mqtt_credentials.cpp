#include "mqtt_credentials.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace publisher {
namespace {

std::optional<std::string> ReadPassword(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read password file '" + path + "': " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  std::string password = contents.str();
  if (password.ends_with('\n')) password.pop_back();
  if (password.ends_with('\r')) password.pop_back();
  if (password.empty()) {
    *error = "password file '" + path + "' is empty";
    return std::nullopt;
  }
  if (password.find('\n') != std::string::npos) {
    *error = "password file '" + path + "' has more than one line";
    return std::nullopt;
  }
  return password;
}

}  // namespace

std::optional<Credentials> LoadCredentials(const std::string& username, const std::string& password_file,
                                           const char* credentials_directory, std::string* error) {
  Credentials credentials{.username = username, .password = std::nullopt};
  std::string path = password_file;
  if (path.empty() && credentials_directory != nullptr && *credentials_directory != '\0') {
    const std::string credential = std::string(credentials_directory) + "/" + kPasswordCredential;
    if (access(credential.c_str(), F_OK) == 0) path = credential;
  }
  if (path.empty()) return credentials;
  credentials.password = ReadPassword(path, error);
  if (!credentials.password) return std::nullopt;
  if (username.empty()) {
    // MQTT 3.1.1 has no password without a user name.
    *error = "a password needs a user name (--username)";
    return std::nullopt;
  }
  return credentials;
}

std::optional<std::string> PlainPasswordWarning(const BrokerUrl& url, const Credentials& credentials) {
  if (!credentials.password || url.tls || IsLoopbackHost(url.host)) return std::nullopt;
  return "mqtt: warning: the password goes to " + DisplayName(url) +
         " unencrypted over mqtt://; use mqtts:// for a broker on another machine";
}

}  // namespace publisher
