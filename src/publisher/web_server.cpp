#include "web_server.h"

#include <microhttpd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "history_format.h"
#include "listen_address.h"
#include "web_assets.h"

namespace publisher {
namespace {

// A handful of browsers, a Prometheus and a couple of dozen live streams; past that the new
// connection is closed at once. One address may hold half of them.
constexpr unsigned kConnectionLimit = 64;
constexpr unsigned kConnectionsPerAddress = 32;
// Seconds a connection may stay silent (a request arriving, a response not being read).
constexpr unsigned kIdleTimeoutS = 10;
// A request's line and headers must fit here, or it is answered 431 and closed.
constexpr size_t kConnectionMemory = 16 * 1024;
constexpr unsigned kThreads = 2;
// The kernel's buffer for what a live stream's reader has not yet taken: one that falls behind
// holds this much at most (Linux grows an unset one to megabytes). Other responses are whole in
// memory already and go faster with the buffer Linux picks.
constexpr int kStreamSendBuffer = 32 * 1024;
// The page asks for ranges in seconds since 1970; a day is the default span.
constexpr int64_t kDefaultSpanMs = 86'400'000;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// A response that owns `body`: a day's graph data is a megabyte or two, not worth a copy.
MHD_Response* OwningResponse(std::string body) {
  auto* owned = new std::string(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      owned->size(), owned->data(), [](void* text) { delete static_cast<std::string*>(text); },
      owned);
  if (!response) delete owned;
  return response;
}

MHD_Result Respond(MHD_Connection* connection, unsigned status, MHD_Response* response,
                   std::string_view type) {
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(type).c_str());
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(response, "Content-Security-Policy",
                          "default-src 'self'; img-src 'self' data:; style-src 'self' "
                          "'unsafe-inline'; frame-ancestors 'none'");
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result Respond(MHD_Connection* connection, unsigned status, std::string_view body,
                   std::string_view type, bool copy = true) {
  return Respond(connection, status,
                 MHD_create_response_from_buffer(
                     body.size(), const_cast<char*>(body.data()),
                     copy ? MHD_RESPMEM_MUST_COPY : MHD_RESPMEM_PERSISTENT),
                 type);
}

MHD_Result Text(MHD_Connection* connection, unsigned status, std::string_view text) {
  return Respond(connection, status, std::string(text) + "\n", "text/plain; charset=utf-8");
}

// An argument in whole seconds, or nullopt when absent; false when it is not a number.
bool SecondsArgument(MHD_Connection* connection, const char* name, std::optional<int64_t>* value) {
  const char* text = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
  if (!text || !*text) return true;
  int64_t seconds = 0;
  const char* end = text + std::strlen(text);
  const auto parsed = std::from_chars(text, end, seconds);
  // A range beyond a few thousand years is not a date of this board.
  if (parsed.ec != std::errc() || parsed.ptr != end || seconds < 0 || seconds > 100'000'000'000)
    return false;
  *value = seconds * 1000;
  return true;
}

}  // namespace

struct WebServer::Stream {
  WebServer* server;
  MHD_Connection* connection;
  uint64_t sent_seq = 0;
  std::string pending;  // the event being written
  size_t offset = 0;
};

WebServer::WebServer(WebSettings settings) : settings_(std::move(settings)) {
  if (!settings_.history_path.empty()) history_.emplace(settings_.history_path);
}

std::unique_ptr<WebServer> WebServer::Start(WebSettings settings, std::string* error) {
  std::optional<ListenAddress> listen = ParseListenAddress(settings.listen, error);
  if (!listen) return nullptr;
  sockaddr_storage& address = listen->address;

  std::unique_ptr<WebServer> server(new WebServer(std::move(settings)));
  const std::string& library = server->settings_.chart_library;
  server->chart_js_ = ReadFile(library + "/dygraph.min.js");
  server->chart_css_ = ReadFile(library + "/dygraph.min.css");
  if (server->chart_js_.empty())
    std::fprintf(stderr,
                 "%s: no charting library in %s (install libjs-dygraphs); the page "
                 "shows no graphs\n",
                 program_invocation_short_name, library.c_str());

  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
  server->daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr,
      [](void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
         const char*, size_t*, void**) -> MHD_Result {
        return static_cast<MHD_Result>(Dispatch(self, connection, url, method));
      },
      server.get(), MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
      MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_THREAD_POOL_SIZE, kThreads,
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      kConnectionsPerAddress, MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutS,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_END);
  if (!server->daemon_) {
    *error = "cannot listen on " + server->settings_.listen + ": " + std::strerror(errno);
    return nullptr;
  }
  const MHD_DaemonInfo* bound = MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  server->url_ = "http://" + listen->host + ":" + std::to_string(bound ? bound->port : 0) + "/";
  return server;
}

WebServer::~WebServer() {
  if (!daemon_) return;
  // A suspended connection must be resumed before the daemon stops; each then ends its stream.
  std::vector<Stream*> waiting;
  {
    std::lock_guard<std::mutex> lock(live_mutex_);
    stopping_ = true;
    waiting.swap(waiting_);
  }
  for (Stream* stream : waiting) MHD_resume_connection(stream->connection);
  MHD_stop_daemon(daemon_);
}

void WebServer::Update(std::string record_json, const HistoryRow& row) {
  std::vector<Stream*> waiting;
  {
    std::lock_guard<std::mutex> lock(live_mutex_);
    ++live_seq_;
    live_json_ = std::move(record_json);
    live_row_ = row;
    waiting.swap(waiting_);
  }
  for (Stream* stream : waiting) MHD_resume_connection(stream->connection);
}

int WebServer::Dispatch(void* self, MHD_Connection* connection, const char* url,
                        const char* method) {
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
    return Text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "this server is read-only");
  return static_cast<WebServer*>(self)->Serve(connection, url);
}

int WebServer::Serve(MHD_Connection* connection, const std::string& path) {
  if (path == "/")
    return Respond(connection, MHD_HTTP_OK, kIndexHtml, "text/html; charset=utf-8", false);
  if (path == "/envmon.js")
    return Respond(connection, MHD_HTTP_OK, kEnvmonJs, "text/javascript; charset=utf-8", false);
  if (path == "/envmon.css")
    return Respond(connection, MHD_HTTP_OK, kEnvmonCss, "text/css; charset=utf-8", false);
  if (path == "/dygraph.min.js" && !chart_js_.empty())
    return Respond(connection, MHD_HTTP_OK, chart_js_, "text/javascript; charset=utf-8", false);
  if (path == "/dygraph.min.css" && !chart_css_.empty())
    return Respond(connection, MHD_HTTP_OK, chart_css_, "text/css; charset=utf-8", false);
  if (path == "/api/current") {
    std::string json;
    {
      std::lock_guard<std::mutex> lock(live_mutex_);
      json = live_json_;
    }
    if (json.empty()) return Text(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "no cycle yet");
    return Respond(connection, MHD_HTTP_OK, json, "application/json");
  }
  if (path == "/api/events") return ServeEvents(connection);
  if (path == "/api/history") return ServeHistory(connection, false);
  if (path == "/api/history.csv") return ServeHistory(connection, true);
  if (path == "/metrics") {
    std::optional<HistoryRow> row;
    {
      std::lock_guard<std::mutex> lock(live_mutex_);
      row = live_row_;
    }
    const std::vector<Counter> counters =
        settings_.counters ? settings_.counters() : std::vector<Counter>{};
    return Respond(connection, MHD_HTTP_OK, MetricsText(settings_.node, row, counters),
                   kMetricsContentType);
  }
  return Text(connection, MHD_HTTP_NOT_FOUND, "not found");
}

int WebServer::ServeHistory(MHD_Connection* connection, bool csv) {
  if (!history_) return Text(connection, MHD_HTTP_NOT_FOUND, "no history is kept (--history)");
  std::optional<int64_t> from_ms, to_ms, step_ms;
  if (!SecondsArgument(connection, "from", &from_ms) ||
      !SecondsArgument(connection, "to", &to_ms) || !SecondsArgument(connection, "step", &step_ms))
    return Text(connection, MHD_HTTP_BAD_REQUEST,
                "from, to and step are whole seconds (from and to since 1970)");
  if (!to_ms) {
    std::lock_guard<std::mutex> lock(live_mutex_);
    to_ms = live_row_ ? live_row_->time_ms : 0;
  }
  if (!from_ms) from_ms = std::max<int64_t>(0, *to_ms - kDefaultSpanMs);
  if (*to_ms < *from_ms) return Text(connection, MHD_HTTP_BAD_REQUEST, "to is before from");
  std::optional<HistoryReader::Result> result;
  {
    std::lock_guard<std::mutex> lock(history_mutex_);
    result = history_->Query(*from_ms, *to_ms, step_ms.value_or(0));
  }
  if (!result)
    return Text(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the history cannot be read yet");
  if (!csv)
    return Respond(connection, MHD_HTTP_OK, OwningResponse(HistoryJson(*result)),
                   "application/json");
  MHD_Response* response = OwningResponse(HistoryCsv(*result));
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/csv; charset=utf-8");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION,
                          "attachment; filename=\"envmon-history.csv\"");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

int WebServer::ServeEvents(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info)
    setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer,
               sizeof kStreamSendBuffer);
  auto* stream = new Stream{this, connection, 0, {}, 0};
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 4096, &WebServer::StreamRead, stream, &WebServer::StreamFree);
  if (!response) {
    delete stream;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

// One event per cycle seen: "data: <record>\n\n". A reader that falls behind gets the newest
// cycle next, not a backlog; while there is nothing new its connection is suspended.
ssize_t WebServer::StreamRead(void* opaque, uint64_t, char* buffer, size_t size) {
  auto* stream = static_cast<Stream*>(opaque);
  WebServer* server = stream->server;
  if (stream->offset == stream->pending.size()) {
    std::lock_guard<std::mutex> lock(server->live_mutex_);
    if (server->stopping_) return MHD_CONTENT_READER_END_OF_STREAM;
    if (server->live_seq_ == stream->sent_seq) {
      server->waiting_.push_back(stream);
      // Under the lock, so that an update's resume cannot come before this suspension.
      MHD_suspend_connection(stream->connection);
      return 0;
    }
    stream->sent_seq = server->live_seq_;
    stream->pending = "data: " + server->live_json_ + "\n\n";
    stream->offset = 0;
  }
  const size_t count = std::min(size, stream->pending.size() - stream->offset);
  std::memcpy(buffer, stream->pending.data() + stream->offset, count);
  stream->offset += count;
  return static_cast<ssize_t>(count);
}

// A suspended connection is never closed, and whoever resumes one has taken it off the waiting
// list first: a stream that ends is on no list.
void WebServer::StreamFree(void* opaque) { delete static_cast<Stream*>(opaque); }

}  // namespace publisher
