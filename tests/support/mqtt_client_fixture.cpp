/*
 * Collects a client's log lines behind a mutex so that a test can block until one turns up, and
 * builds the settings and payloads that the client tests share. KitchenSettings ties the two
 * together: the settings it returns log through a pointer to the LogLines passed in, so that
 * object must outlive whatever logs with them.
 */
#include "mqtt_client_fixture.h"

#include <stdexcept>

namespace test {

void LogLines::Add(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  added_.notify_all();
}

std::vector<std::string> LogLines::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogLines::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The lines already kept are searched before the first wait, so text logged before the call
  // counts too.
  return added_.wait_for(lock, limit, [&] {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

publisher::ClientSettings KitchenSettings(const std::string& url, LogLines& log) {
  std::string error;
  const std::optional<publisher::BrokerUrl> broker = publisher::ParseBrokerUrl(url, &error);
  if (!broker) throw std::invalid_argument(error);
  publisher::ClientSettings settings;
  settings.broker = *broker;
  settings.node = "kitchen";
  settings.topics = publisher::MakeTopics("envmon", "kitchen");
  settings.backoff = {.shortest = std::chrono::milliseconds(50), .longest = std::chrono::milliseconds(200)};
  settings.log = log.sink();
  return settings;
}

nlohmann::json StateWithSeq(int seq) {
  return {{"seq", seq}, {"temperature_c", 21.25}, {"acceleration_g", {0.0, 0.0, 1.0}}};
}

// A payload that is not JSON or has no seq throws instead of being skipped.
std::vector<int> SeqsOf(const std::vector<std::string>& payloads) {
  std::vector<int> seqs;
  for (const std::string& payload : payloads) seqs.push_back(nlohmann::json::parse(payload).at("seq").get<int>());
  return seqs;
}

}  // namespace test
