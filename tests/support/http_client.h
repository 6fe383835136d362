// A plain HTTP/1.1 client over a loopback socket, for tests that need to say exactly what goes on
// the wire (malformed requests, huge headers, idle or slow connections).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace test {

// A connected socket, closed with the object.
class HttpConnection {
 public:
  // Connects to 127.0.0.1:`port`, with a receive buffer of `receive_buffer` bytes unless 0; ok()
  // says whether it did.
  explicit HttpConnection(uint16_t port, int receive_buffer = 0);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // False when the peer has gone.
  bool Send(const std::string& bytes);
  // What arrives until the peer closes, `limit` bytes have come, or `wait` passes without a byte.
  std::string Receive(std::chrono::milliseconds wait = std::chrono::seconds(30),
                      size_t limit = SIZE_MAX);
  // Whether the peer has closed the connection within `wait` (what arrives before is dropped).
  bool ClosedWithin(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

struct HttpResponse {
  int status = 0;
  std::string headers;  // the header lines, lowercase names
  std::string body;     // de-chunked
};

// `request` sent whole on a new connection, the answer read until the server closes it.
std::optional<HttpResponse> HttpExchange(uint16_t port, const std::string& request);
// GET `target` with Connection: close.
std::optional<HttpResponse> HttpGet(uint16_t port, const std::string& target);
// A header's value, or "" when absent.
std::string HeaderValue(const HttpResponse& response, const std::string& lowercase_name);

// Raises this process's limit of open files towards `wanted` (as far as the hard limit lets it) and
// returns how many connections of its own a test may open under it.
int RaiseConnectionLimit(int wanted);

// The port of a URL such as http://127.0.0.1:43121/.
uint16_t PortOf(const std::string& url);

}  // namespace test
