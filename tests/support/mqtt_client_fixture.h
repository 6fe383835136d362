// What the MQTT client tests share: settings for a client of node "kitchen" with short waits, the
// lines it logs, and the seqs of the states a subscriber saw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "hang_limit.h"
#include "mqtt_client.h"
#include "mqtt_subscriber.h"

namespace test {

inline constexpr const char* kStateTopic = "envmon/kitchen/state";
inline constexpr const char* kStatusTopic = "envmon/kitchen/status";

// The client's log lines, kept for the test to wait on.
class LogLines {
 public:
  void Add(const std::string& line);
  std::vector<std::string> lines() const;
  // Waits until a line containing `text` has been logged.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = kHangLimit);
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) { Add(line); };
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

// Node "kitchen", topic prefix "envmon", no discovery, back-off from 50 to 200 ms.
publisher::ClientSettings KitchenSettings(const std::string& url, LogLines& log);

// A state as the publisher would send it, small.
nlohmann::json StateWithSeq(int seq);

// The seqs of the states that arrived, in order of arrival.
std::vector<int> SeqsOf(const std::vector<std::string>& payloads);

}  // namespace test
