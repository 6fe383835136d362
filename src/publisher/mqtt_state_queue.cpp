/*
 * Keeps a bounded queue of serialised states and writes the running count of losses into a state
 * only as it is read, so that the stored text stays unchanged.
 */
#include "mqtt_state_queue.h"

#include <algorithm>

namespace publisher {

// At least one place, since Push on a full queue takes the front out first and needs one to be
// there.
StateQueue::StateQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void StateQueue::Push(std::string state) {
  if (states_.size() == capacity_) {
    states_.pop_front();
    ++dropped_;
  }
  states_.push_back(std::move(state));
}

std::optional<std::string> StateQueue::Front() const {
  if (states_.empty()) return std::nullopt;
  std::optional<std::string> counted = Counted(states_.front());
  return counted ? counted : states_.front();
}

std::optional<std::string> StateQueue::Counted(const std::string& state) const {
  if (dropped_ == 0) return std::nullopt;
  return WithDroppedCount(state, dropped_);
}

void StateQueue::PopFront() {
  if (states_.empty()) return;
  states_.pop_front();
}

void StateQueue::DropFront() {
  if (states_.empty()) return;
  states_.pop_front();
  ++dropped_;
}

std::string WithDroppedCount(const std::string& object, unsigned long count) {
  // A serialised object ends in '}'; an empty one takes no comma before the new member.
  std::string result = object.substr(0, object.rfind('}'));
  // "{}" becomes {"dropped":2}, while {"a":1} becomes {"a":1,"dropped":2}.
  if (result.find_last_not_of(" \t\r\n") != result.rfind('{')) result += ',';
  return result + "\"dropped\":" + std::to_string(count) + "}";
}

}  // namespace publisher
