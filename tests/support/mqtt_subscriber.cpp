/*
 * Runs a libmosquitto client whose network thread fills a list that the test's thread reads and
 * waits on. The constructor connects, asks for the subscription, starts that thread and then
 * blocks until OnSubscribe reports the broker's answer. Both callbacks reach the object through
 * the pointer given to mosquitto_new, write under mutex_ and then signal arrived_, which serves
 * the subscription and the messages alike.
 */
#include "mqtt_subscriber.h"

#include <mosquitto.h>

#include <atomic>
#include <stdexcept>
#include <unistd.h>

namespace test {

MqttSubscriber::MqttSubscriber(int port, const std::string& filter, const std::string& username,
                               const std::string& password) {
  mosquitto_lib_init();
  static std::atomic<int> instances{0};
  // A broker drops the older of two clients with the same id, so the process id and a counter keep
  // them apart: the second subscriber of process 4711 is test-subscriber-4711-2.
  const std::string id = "test-subscriber-" + std::to_string(getpid()) + "-" + std::to_string(++instances);
  mosq_ = mosquitto_new(id.c_str(), true, this);
  // Both callbacks are set before the network thread starts, so neither the subscription's answer
  // nor an early retained message can come unheard.
  mosquitto_message_callback_set(mosq_, OnMessage);
  mosquitto_subscribe_callback_set(mosq_, OnSubscribe);
  if (!username.empty()) mosquitto_username_pw_set(mosq_, username.c_str(), password.c_str());
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(mosq_);
    throw std::runtime_error("test subscriber cannot connect to port " + std::to_string(port));
  }
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, kHangLimit, [this] { return subscribed_; })) {
    throw std::runtime_error("test subscriber not subscribed");
  }
}

MqttSubscriber::~MqttSubscriber() {
  // The disconnect has to come first: without force, mosquitto_loop_stop waits for the network
  // thread, which ends only after a disconnect.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

void MqttSubscriber::Publish(const std::string& topic, const std::string& payload, bool retain) {
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

std::vector<Received> MqttSubscriber::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> MqttSubscriber::payloads(const std::string& topic) const {
  std::vector<std::string> found;
  // messages() returns a copy, so the filtering runs without the lock.
  for (const Received& message : messages()) {
    if (message.topic == topic) found.push_back(message.payload);
  }
  return found;
}

bool MqttSubscriber::WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
                             std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, so it must not call messages() or payloads(), which would
  // lock the same mutex again.
  return arrived_.wait_for(lock, limit, [&] { return done(messages_); });
}

bool MqttSubscriber::WaitForCount(const std::string& topic, std::size_t count, std::chrono::milliseconds limit) {
  return WaitFor(
      [&](const std::vector<Received>& messages) {
        std::size_t seen = 0;
        for (const Received& message : messages) seen += message.topic == topic;
        // More than `count` messages pass as well, and a count of 0 is met at once.
        return seen >= count;
      },
      limit);
}

void MqttSubscriber::OnMessage(mosquitto*, void* self_pointer, const mosquitto_message* message) {
  auto* self = static_cast<MqttSubscriber*>(self_pointer);
  {
    std::lock_guard lock(self->mutex_);
    // libmosquitto frees the message after the callback, hence the copies; the payload is taken by
    // its length because it may hold zero bytes.
    self->messages_.push_back({message->topic,
                               std::string(static_cast<const char*>(message->payload),
                                           static_cast<size_t>(message->payloadlen)),
                               message->retain});
  }
  self->arrived_.notify_all();
}

void MqttSubscriber::OnSubscribe(mosquitto*, void* self_pointer, int, int, const int*) {
  auto* self = static_cast<MqttSubscriber*>(self_pointer);
  {
    std::lock_guard lock(self->mutex_);
    self->subscribed_ = true;
  }
  self->arrived_.notify_all();
}

}  // namespace test
