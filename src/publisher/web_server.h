// The board's web server, read-only: the page, its scripts and the chart library's files, the
// newest record (/api/current) and a stream of them (/api/events, Server-Sent Events, one event
// per cycle), the history (/api/history, /api/history.csv) and /metrics for Prometheus. It runs on
// libmicrohttpd's own small pool of threads; the live stream's connections wait suspended, not on
// a thread each. Connections, their memory and their idle time are limited.
#ifndef ENVMON_PUBLISHER_WEB_SERVER_H_
#define ENVMON_PUBLISHER_WEB_SERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history_row.h"
#include "history_store.h"
#include "metrics_text.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace publisher {

struct WebSettings {
  std::string listen;         // ADDR:PORT; an empty ADDR or * is every interface, [::] IPv6's too
  std::string node;           // the metrics' node label
  std::string history_path;   // empty: no history is kept
  std::string chart_library;  // the directory of the charting library's files
  std::function<std::vector<Counter>()> counters;
};

// The Debian package's files, which the .deb depends on.
inline constexpr const char* kDefaultChartLibrary = "/usr/share/javascript/dygraphs";

class WebServer {
 public:
  // Listening, or nullptr with `*error` (one line) when the address is bad or cannot be bound.
  static std::unique_ptr<WebServer> Start(WebSettings settings, std::string* error);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // The address it listens on, as a URL (with the port the system chose for port 0).
  const std::string& url() const { return url_; }

  // The newest cycle: its record as JSON text and as a row. The live stream's waiting
  // connections are woken to send it.
  void Update(std::string record_json, const HistoryRow& row);

  struct Stream;

 private:
  static ssize_t StreamRead(void* stream, uint64_t position, char* buffer, size_t size);
  static void StreamFree(void* stream);

  explicit WebServer(WebSettings settings);
  static int Dispatch(void* self, MHD_Connection* connection, const char* url, const char* method);
  int Serve(MHD_Connection* connection, const std::string& path);
  int ServeHistory(MHD_Connection* connection, bool csv);
  int ServeEvents(MHD_Connection* connection);

  WebSettings settings_;
  std::string url_;
  std::string chart_js_;
  std::string chart_css_;
  MHD_Daemon* daemon_ = nullptr;

  std::mutex history_mutex_;
  std::optional<HistoryReader> history_;

  std::mutex live_mutex_;
  uint64_t live_seq_ = 0;  // cycles seen; 0 before the first
  std::string live_json_;
  std::optional<HistoryRow> live_row_;
  std::vector<Stream*> waiting_;  // suspended live-stream connections
  bool stopping_ = false;
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_WEB_SERVER_H_
