// The states waiting for the broker, oldest first, at most `capacity` of them. When it is full the
// oldest goes, and from then on every state taken out says how many have gone since the start:
// `"dropped": N`, a count that only grows (Home Assistant's total_increasing).
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace publisher {

inline constexpr std::size_t kDefaultQueueCapacity = 3600;  // ten hours at one state per 10 s

class StateQueue {
 public:
  explicit StateQueue(std::size_t capacity);

  // `state` is one serialised JSON object.
  void Push(std::string state);
  // The oldest state, with `"dropped": N` added once N > 0 states have been dropped since the
  // start; nullopt when empty. It stays in the queue until PopFront(), so that a state the network
  // did not take is not lost.
  std::optional<std::string> Front() const;
  // `state` as Front() would give it were it queued and taken now: nullopt when it goes as it is.
  std::optional<std::string> Counted(const std::string& state) const;
  void PopFront();
  // Takes the oldest state out unsent (the network refused it for good): counted as dropped.
  void DropFront();

  std::size_t size() const { return states_.size(); }
  bool empty() const { return states_.empty(); }
  std::size_t capacity() const { return capacity_; }
  // States dropped since the start.
  unsigned long dropped() const { return dropped_; }

 private:
  std::size_t capacity_;
  std::deque<std::string> states_;
  unsigned long dropped_ = 0;
};

// `object` (a serialised JSON object) with "dropped": `count` as its last member.
std::string WithDroppedCount(const std::string& object, unsigned long count);

}  // namespace publisher
