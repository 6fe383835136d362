#include "mqtt_credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "mqtt_quoted.h"
#include "mqtt_text.h"

namespace publisher {
namespace {

// A password is a line, not a document: a file larger than this is the wrong file (a device, a
// log), and reading it whole would hold the start up or exhaust memory.
constexpr std::size_t kLargestPasswordFile = 4096;

std::optional<std::string> ReadPassword(const std::string& path, std::string* error) {
  const std::string quoted = Quoted(path);
  // Non-blocking: a FIFO would otherwise hold the start up until something writes to it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot read password file " + quoted + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    *error = "password file " + quoted + " is not a regular file";
    return std::nullopt;
  }
  // One byte more than the largest file tells a larger one; nothing more is read.
  std::string password(kLargestPasswordFile + 1, '\0');
  std::size_t size = 0;
  while (size < password.size()) {
    const ssize_t n = read(fd, password.data() + size, password.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read password file " + quoted + ": " + std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  password.resize(size);
  if (size > kLargestPasswordFile) {
    *error = "password file " + quoted + " is larger than " +
             std::to_string(kLargestPasswordFile) + " bytes";
    return std::nullopt;
  }
  if (password.ends_with('\n')) password.pop_back();
  if (password.ends_with('\r')) password.pop_back();
  if (password.empty()) {
    *error = "password file " + quoted + " is empty";
    return std::nullopt;
  }
  if (password.find('\n') != std::string::npos) {
    *error = "password file " + quoted + " has more than one line";
    return std::nullopt;
  }
  // libmosquitto takes the password as a C string: it would end at the NUL.
  if (password.find('\0') != std::string::npos) {
    *error = "password file " + quoted + " has a NUL byte";
    return std::nullopt;
  }
  return password;
}

}  // namespace

std::optional<Credentials> LoadCredentials(const std::string& username, const std::string& password_file,
                                           const char* credentials_directory, std::string* error) {
  // libmosquitto checks the name only once it connects, and without it connects anonymously.
  if (auto problem = MqttStringProblem(username)) {
    *error = "the user name " + Quoted(username) + " " + *problem;
    return std::nullopt;
  }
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
