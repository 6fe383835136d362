// A test's own MQTT client: subscribes to everything on a broker and keeps what arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hang_limit.h"

struct mosquitto;
struct mosquitto_message;

namespace test {

struct Received {
  std::string topic;
  std::string payload;
  bool retained;
};

class MqttSubscriber {
 public:
  // Connects to 127.0.0.1:`port` (as `username` when one is given) and returns once subscribed
  // to `filter`.
  explicit MqttSubscriber(int port, const std::string& filter = "#", const std::string& username = "",
                          const std::string& password = "");
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  // Publishes as a test would (Home Assistant announcing itself, say).
  void Publish(const std::string& topic, const std::string& payload, bool retain = false);

  std::vector<Received> messages() const;
  // The payloads that came on `topic`, in order.
  std::vector<std::string> payloads(const std::string& topic) const;
  // Waits until `done` holds for what has arrived (true), or `limit` passes (false).
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
               std::chrono::milliseconds limit = kHangLimit);
  // Waits until `count` messages have come on `topic`.
  bool WaitForCount(const std::string& topic, std::size_t count,
                    std::chrono::milliseconds limit = kHangLimit);

 private:
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnSubscribe(mosquitto*, void* self, int, int, const int*);

  mosquitto* mosq_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Received> messages_;
  bool subscribed_ = false;
};

}  // namespace test
