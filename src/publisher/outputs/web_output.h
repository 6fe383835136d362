// The web server as an output of the pipeline, every cycle: the record's text and the reading go
// to a thread of this output's own, which keeps only the newest and hands it to the server, so the
// cycle never waits on a client.
#ifndef ENVMON_PUBLISHER_OUTPUTS_WEB_OUTPUT_H_
#define ENVMON_PUBLISHER_OUTPUTS_WEB_OUTPUT_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "outputs/output.h"
#include "publisher_counters.h"
#include "web_server.h"

namespace publisher {

class WebOutput : public Output {
 public:
  // Counts the cycles in `counters.records`.
  WebOutput(std::unique_ptr<WebServer> server, PublisherCounters& counters);
  // Stops the thread, then the server.
  ~WebOutput() override;
  WebOutput(const WebOutput&) = delete;
  WebOutput& operator=(const WebOutput&) = delete;

  void Take(OutputRecord& record) override;

 private:
  void Run();

  std::unique_ptr<WebServer> server_;
  PublisherCounters& counters_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::pair<Reading, std::string>> newest_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_OUTPUTS_WEB_OUTPUT_H_
