// An output whose delivery waits: the cycle's Take never waits with it, a full queue drops its
// oldest records and says so, and the end of the run gives up on a delivery that never returns.
#include "outputs/threaded_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hang_limit.h"

namespace publisher {
namespace {

// Delivers nothing until the test opens it, and records what it delivered; shut, it waits for
// the give-up descriptor as a stalled reader's descriptor makes a write wait.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<uint64_t> Delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }
  bool WaitUntilOpenOrGiveUp(int give_up_fd) {
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(1), [this] { return open_; }))
          return true;
      }
      pollfd give_up{give_up_fd, POLLIN, 0};
      if (poll(&give_up, 1, 0) > 0) return false;
    }
  }
  void Record(uint64_t seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    delivered_.push_back(seq);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<uint64_t> delivered_;
};

class GatedDelivery : public BlockingDelivery {
 public:
  explicit GatedDelivery(Gate& gate) : gate_(gate) {}
  bool NeedsText() const override { return false; }
  std::optional<OutputEnd> Deliver(const Reading& reading, const std::string&,
                                   int give_up_fd) override {
    if (gate_.WaitUntilOpenOrGiveUp(give_up_fd)) gate_.Record(reading.seq);
    return std::nullopt;
  }

 private:
  Gate& gate_;
};

// Takes readings numbered `first` to `last` as the cycle would, on a thread of its own so that a
// Take that waited shows as a hang rather than stalling the test.
bool TakeAll(ThreadedOutput& output, uint64_t first, uint64_t last) {
  auto taking = std::async(std::launch::async, [&] {
    RecordTexts texts;
    for (uint64_t seq = first; seq <= last; ++seq) {
      Reading reading;
      reading.seq = seq;
      OutputRecord record(reading, texts);
      output.Take(record);
    }
  });
  return taking.wait_for(test::kHangLimit) == std::future_status::ready;
}

TEST(ThreadedOutput, AFullQueueDropsTheOldestWithoutMakingTheCycleWait) {
  Gate gate;
  ThreadedOutput output(std::make_unique<GatedDelivery>(gate), {.name = "the test", .capacity = 4});
  testing::internal::CaptureStderr();
  // One of them may be in the delivery while the others come; four wait, the rest are dropped.
  ASSERT_TRUE(TakeAll(output, 1, 10));
  gate.Open();
  output.Finish();
  const std::string told = testing::internal::GetCapturedStderr();
  const std::vector<uint64_t> delivered = gate.Delivered();
  ASSERT_FALSE(delivered.empty());
  // The newest four always arrive, in order, after whatever was in the delivery.
  ASSERT_GE(delivered.size(), 4u);
  EXPECT_EQ(std::vector<uint64_t>(delivered.end() - 4, delivered.end()),
            (std::vector<uint64_t>{7, 8, 9, 10}));
  EXPECT_EQ(output.dropped(), 10 - delivered.size());
  // Each line after the program's name: this test's.
  const std::string program = program_invocation_short_name;
  EXPECT_EQ(told, program + ": the test is not keeping up; dropping the oldest records\n" + program +
                      ": the test: " + std::to_string(output.dropped()) + " records dropped\n");
}

TEST(ThreadedOutput, TheEndOfTheRunGivesUpOnADeliveryThatNeverReturns) {
  Gate gate;  // never opened
  ThreadedOutput output(
      std::make_unique<GatedDelivery>(gate),
      {.name = "the test", .capacity = 4, .finish_limit = std::chrono::milliseconds(20)});
  ASSERT_TRUE(TakeAll(output, 1, 3));
  testing::internal::CaptureStderr();
  auto finishing = std::async(std::launch::async, [&] { return output.Finish(); });
  ASSERT_EQ(finishing.wait_for(test::kHangLimit), std::future_status::ready);
  EXPECT_FALSE(finishing.get().has_value());  // given up on, not failed
  EXPECT_TRUE(gate.Delivered().empty());
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(told.ends_with(" records dropped\n")) << told;
}

// A delivery that cannot go on ends the output: it says why, and takes nothing more.
class FailingDelivery : public BlockingDelivery {
 public:
  bool NeedsText() const override { return true; }
  std::optional<OutputEnd> Deliver(const Reading&, const std::string& text, int) override {
    texts.push_back(text);
    return OutputEnd{OutputEnd::Reason::kWriteFailed, 28};
  }
  std::vector<std::string> texts;
};

TEST(ThreadedOutput, AnEndedDeliveryEndsTheOutput) {
  auto delivery = std::make_unique<FailingDelivery>();
  FailingDelivery& failing = *delivery;
  ThreadedOutput output(std::move(delivery), {.name = "the test", .capacity = 4});
  ASSERT_TRUE(TakeAll(output, 1, 1));
  const std::optional<OutputEnd> end = output.Finish();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->error, 28);
  EXPECT_EQ(output.Ended()->reason, OutputEnd::Reason::kWriteFailed);
  ASSERT_EQ(failing.texts.size(), 1u);
  EXPECT_TRUE(failing.texts[0].starts_with(R"({"time":)")) << failing.texts[0];
}

}  // namespace
}  // namespace publisher
