/*
 * Speaks HTTP/1.1 by hand over one blocking loopback socket per connection. HttpExchange connects,
 * sends the request, reads until the server closes or falls silent, and splits the bytes at the
 * first blank line. It lowercases the header names before HeaderValue looks for the transfer
 * encoding, and only then undoes the chunking. HttpGet just builds a request for it, and the last
 * two functions touch no connection.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace test {

HttpConnection::HttpConnection(uint16_t port, int receive_buffer) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Set before connect, because TCP settles the window scaling during the handshake.
  if (receive_buffer > 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    // Makes ok() false and keeps the destructor from closing the same number a second time.
    fd_ = -1;
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) close(fd_);
}

bool HttpConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer into an
    // error return; a SIGPIPE would by default end the whole test.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// `wait` starts anew with each arrival, so a peer that sends a byte now and then can hold this far
// longer than `wait`.
std::string HttpConnection::Receive(std::chrono::milliseconds wait, size_t limit) {
  std::string received;
  char buffer[16384];
  while (received.size() < limit) {
    pollfd ready{fd_, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(wait.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    // Never asks for more than is left: with a limit of 20000 and 16384 bytes in hand, at most
    // 3616.
    const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, limit - received.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

// Unlike Receive, this has one deadline for the whole call, which arriving data does not extend.
bool HttpConnection::ClosedWithin(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    // At least 1 ms: a remainder below zero would make poll wait without end, and 0 would make the
    // loop spin.
    if (poll(&ready, 1, static_cast<int>(std::max<int64_t>(1, left.count()))) <= 0) continue;
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
  }
  return false;
}

namespace {

// Takes "4\r\nabcd\r\n0\r\n\r\n" to "abcd": the size line ends at 1, the data starts at 3, and the
// next size line is at 1 + 2 + 4 + 2 = 9, where the 0 stops it.
std::string Dechunked(const std::string& body) {
  std::string plain;
  size_t at = 0;
  while (at < body.size()) {
    const size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const size_t size = std::strtoul(body.substr(at, line_end - at).c_str(), nullptr, 16);
    if (size == 0) break;
    plain += body.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return plain;
}

}  // namespace

// The request should ask for Connection: close; on a connection kept open, Receive returns only
// after its 30 seconds of silence.
std::optional<HttpResponse> HttpExchange(uint16_t port, const std::string& request) {
  HttpConnection connection(port);
  if (!connection.ok() || !connection.Send(request)) return std::nullopt;
  const std::string raw = connection.Receive();
  const size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return std::nullopt;
  HttpResponse response;
  response.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
  // Keeps the status line in front and the last header's line end, so each header has "\r\n" on
  // both sides, as HeaderValue and the loop below need.
  response.headers = raw.substr(0, head_end + 2);
  // Names in lowercase, so that lookups need not care how the server spells them.
  for (size_t line = response.headers.find("\r\n") + 2; line < response.headers.size();
       line = response.headers.find("\r\n", line) + 2) {
    // Stops at the colon, so values keep their case.
    for (size_t i = line; i < response.headers.size() && response.headers[i] != ':'; ++i)
      response.headers[i] =
          static_cast<char>(std::tolower(static_cast<unsigned char>(response.headers[i])));
  }
  response.body = raw.substr(head_end + 4);
  if (HeaderValue(response, "transfer-encoding") == "chunked")
    response.body = Dechunked(response.body);
  return response;
}

std::optional<HttpResponse> HttpGet(uint16_t port, const std::string& target) {
  return HttpExchange(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The line break in the key ties the match to the start of a line: "length" does not find
// content-length. Of repeated headers the first counts.
std::string HeaderValue(const HttpResponse& response, const std::string& lowercase_name) {
  const std::string key = "\r\n" + lowercase_name + ":";
  const size_t at = response.headers.find(key);
  if (at == std::string::npos) return "";
  size_t start = at + key.size();
  while (start < response.headers.size() && response.headers[start] == ' ') ++start;
  return response.headers.substr(start, response.headers.find("\r\n", start) - start);
}

int RaiseConnectionLimit(int wanted) {
  // Room for what the test and its libraries hold besides.
  constexpr rlim_t kOthers = 64;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // Never lowers a limit that is already higher. Wanting 1000 with 256 now and a hard limit of 512
  // gives 512, and the return value is then 512 - 64 = 448.
  files.rlim_cur = std::max(files.rlim_cur, std::min<rlim_t>(files.rlim_max, wanted + kOthers));
  setrlimit(RLIMIT_NOFILE, &files);
  return static_cast<int>(std::min<rlim_t>(files.rlim_cur - kOthers, wanted));
}

uint16_t PortOf(const std::string& url) {
  const size_t colon = url.rfind(':');
  return static_cast<uint16_t>(std::atoi(url.c_str() + colon + 1));
}

}  // namespace test
