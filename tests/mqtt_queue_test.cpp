// The pure parts of the link: the bounded state queue, the reconnect back-off and the state rate.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "mqtt_backoff.h"
#include "mqtt_rate.h"
#include "mqtt_state_queue.h"

namespace publisher {
namespace {

using std::chrono::milliseconds;

std::string State(int seq) { return nlohmann::json{{"seq", seq}, {"temperature_c", 21.5}}.dump(); }

// Takes everything out of the queue, parsed.
std::vector<nlohmann::json> Drain(StateQueue& queue) {
  std::vector<nlohmann::json> states;
  while (std::optional<std::string> state = queue.Front()) {
    states.push_back(nlohmann::json::parse(*state));
    queue.PopFront();
  }
  return states;
}

TEST(StateQueue, KeepsOrderWithinItsCapacity) {
  StateQueue queue(5);
  for (int seq = 1; seq <= 5; ++seq) queue.Push(State(seq));
  const std::vector<nlohmann::json> states = Drain(queue);
  ASSERT_EQ(states.size(), 5u);
  for (int seq = 1; seq <= 5; ++seq) {
    EXPECT_EQ(states[seq - 1]["seq"], seq);
    EXPECT_FALSE(states[seq - 1].contains("dropped"));
  }
}

TEST(StateQueue, WhenFullTheOldestGoAndEveryStateAfterCountsThemSinceTheStart) {
  StateQueue queue(3);
  for (int seq = 1; seq <= 7; ++seq) queue.Push(State(seq));
  EXPECT_EQ(queue.size(), 3u);
  const std::vector<nlohmann::json> states = Drain(queue);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0]["seq"], 5);
  EXPECT_EQ(states[0]["dropped"], 4);
  EXPECT_EQ(states[0]["temperature_c"], 21.5);
  EXPECT_EQ(states[1]["dropped"], 4);
  EXPECT_EQ(states[2]["seq"], 7);
  EXPECT_EQ(states[2]["dropped"], 4);
}

TEST(StateQueue, TheCountOnlyGrows) {
  StateQueue queue(1);
  queue.Push(State(1));
  queue.Push(State(2));
  EXPECT_EQ(nlohmann::json::parse(*queue.Front())["dropped"], 1);
  // Not taken yet (the network refused it): another drop adds to the same count.
  queue.Push(State(3));
  EXPECT_EQ(nlohmann::json::parse(*queue.Front())["dropped"], 2);
  queue.PopFront();
  queue.Push(State(4));
  EXPECT_EQ(nlohmann::json::parse(*queue.Front())["dropped"], 2);
  queue.Push(State(5));
  EXPECT_EQ(nlohmann::json::parse(*queue.Front())["dropped"], 3);
}

TEST(StateQueue, DroppedCountJoinsAnyObject) {
  EXPECT_EQ(WithDroppedCount("{}", 3), R"({"dropped":3})");
  EXPECT_EQ(WithDroppedCount(R"({"seq":1})", 12), R"({"seq":1,"dropped":12})");
}

TEST(Backoff, DoublesFromShortestToLongestWithinEachStep) {
  Backoff backoff({.shortest = milliseconds(1000), .longest = milliseconds(60000)}, 7);
  const std::pair<int, int> steps[] = {{1000, 2000},   {2000, 4000},   {4000, 8000},  {8000, 16000},
                                       {16000, 32000}, {30000, 60000}, {30000, 60000}};
  for (const auto& [floor, ceiling] : steps) {
    const milliseconds wait = backoff.Next();
    EXPECT_GE(wait.count(), floor);
    EXPECT_LE(wait.count(), ceiling);
  }
  backoff.Reset();
  EXPECT_LE(backoff.Next().count(), 2000);
}

TEST(Backoff, JitterSpreadsAFleet) {
  // A hundred boards losing the broker at once: their first retries must not fall together.
  std::set<long> first_waits;
  std::set<long> capped_waits;
  for (std::uint32_t seed = 0; seed < 100; ++seed) {
    Backoff backoff({}, seed);
    first_waits.insert(static_cast<long>(backoff.Next().count()));
    for (int attempt = 0; attempt < 10; ++attempt) backoff.Next();
    capped_waits.insert(static_cast<long>(backoff.Next().count()));
  }
  EXPECT_GT(first_waits.size(), 50u);
  EXPECT_GT(capped_waits.size(), 50u);
  EXPECT_GE(*first_waits.begin(), 1000);
  EXPECT_LE(*capped_waits.rbegin(), 60000);
}

constexpr std::int64_t kCycleNs = 590'000'000;
constexpr std::int64_t kSecondNs = 1'000'000'000;

// The board times, over `cycles` cycles from `start`, whose records go out.
std::vector<std::int64_t> Published(StateRate& rate, std::int64_t start, int cycles) {
  std::vector<std::int64_t> published;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    const std::int64_t now = start + cycle * kCycleNs;
    if (rate.Due(now)) published.push_back(now);
  }
  return published;
}

TEST(StateRate, ZeroPublishesEveryCycle) {
  StateRate rate(0);
  EXPECT_EQ(Published(rate, 5 * kSecondNs, 20).size(), 20u);
}

TEST(StateRate, OncePerIntervalOnAGridThatDoesNotDrift) {
  StateRate rate(10);
  const std::int64_t start = 1'700'000'000 * kSecondNs;
  // 1000 cycles of 0.59 s: 590 s, so states at 0, 10, ..., 580 s.
  const std::vector<std::int64_t> published = Published(rate, start, 1000);
  ASSERT_EQ(published.size(), 59u);
  for (size_t i = 0; i < published.size(); ++i) {
    const std::int64_t due = start + static_cast<std::int64_t>(i) * 10 * kSecondNs;
    EXPECT_GE(published[i], due);
    EXPECT_LT(published[i], due + kCycleNs);
  }
}

TEST(StateRate, AGapOrAClockSetBackStartsTheGridAfresh) {
  StateRate rate(10);
  EXPECT_TRUE(rate.Due(100 * kSecondNs));
  EXPECT_FALSE(rate.Due(105 * kSecondNs));
  // A minute with no records: the next goes out, and the grid starts from it.
  EXPECT_TRUE(rate.Due(167 * kSecondNs));
  EXPECT_FALSE(rate.Due(176 * kSecondNs));
  EXPECT_TRUE(rate.Due(177 * kSecondNs));
  // The wall clock set back an hour: not an hour of silence.
  EXPECT_TRUE(rate.Due((177 - 3600) * kSecondNs));
  EXPECT_FALSE(rate.Due((178 - 3600) * kSecondNs));
}

}  // namespace
}  // namespace publisher
