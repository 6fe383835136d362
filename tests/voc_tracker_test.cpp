// The VOC tracker's saves on a clock the test drives: none before the learning may be saved, then
// at once, every ten minutes after, and at once when the wall clock steps back.
#include "voc_tracker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "voc_index.h"
#include "voc_state_file.h"

namespace {

using publisher::VocTracker;

constexpr uint64_t kSerial = 0x1234'5678'9abc;
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr int64_t kPeriodNs = 590'000'000;
constexpr int64_t kMinuteNs = 60'000'000'000;

class VocTrackerSaves : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "voc_tracker_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = (folder_ / "voc-state").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // When the file was saved, or nothing when there is none.
  std::optional<int64_t> saved_at() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return publisher::DecodeVocState(bytes, kSerial, std::numeric_limits<int64_t>::max())
        .saved_at_unix_ns;
  }

  // Cycles one period apart until `until_ns`, with a steady raw signal.
  void run_until(VocTracker& tracker, int64_t until_ns) {
    for (; now_ns_ < until_ns; now_ns_ += kPeriodNs) tracker.Cycle(now_ns_, 30000);
  }

  std::filesystem::path folder_;
  std::string path_;
  int64_t now_ns_ = kStartNs;
};

TEST_F(VocTrackerSaves, FirstWhenThreeHoursAreLearntThenEveryTenMinutes) {
  VocTracker tracker(publisher::VocStore{path_, kSerial}, kStartNs);
  run_until(tracker, kStartNs + 180 * kMinuteNs);
  EXPECT_FALSE(saved_at());
  // The learning clock starts after the interval's ten periods and the 45 s blackout.
  run_until(tracker, kStartNs + 183 * kMinuteNs);
  const auto first = saved_at();
  ASSERT_TRUE(first);
  EXPECT_GT(*first, kStartNs + 180 * kMinuteNs + 50'000'000'000);
  run_until(tracker, *first + 10 * kMinuteNs);
  EXPECT_EQ(saved_at(), first);
  run_until(tracker, *first + 10 * kMinuteNs + kPeriodNs);
  ASSERT_TRUE(saved_at());
  EXPECT_GE(*saved_at(), *first + 10 * kMinuteNs);
  EXPECT_LT(*saved_at(), *first + 10 * kMinuteNs + kPeriodNs);
}

TEST_F(VocTrackerSaves, AClockSteppedBackSavesAtOnce) {
  VocTracker tracker(publisher::VocStore{path_, kSerial}, kStartNs);
  run_until(tracker, kStartNs + 185 * kMinuteNs);
  ASSERT_TRUE(saved_at());
  now_ns_ -= 60 * kMinuteNs;
  const int64_t stepped_back = now_ns_;
  tracker.Cycle(now_ns_, 30000);
  EXPECT_EQ(saved_at(), stepped_back);
}

TEST_F(VocTrackerSaves, FinishSavesOnlyALearningThatMayBeSaved) {
  {
    VocTracker tracker(publisher::VocStore{path_, kSerial}, kStartNs);
    run_until(tracker, kStartNs + 60 * kMinuteNs);
    tracker.Finish(now_ns_);
    EXPECT_FALSE(saved_at());
  }
  ASSERT_FALSE(publisher::SaveVocStateFile(path_, {.mean = 10000.0f, .std = 60.0f}, kSerial,
                                           now_ns_ - kMinuteNs));
  VocTracker restored(publisher::VocStore{path_, kSerial}, now_ns_);
  run_until(restored, now_ns_ + 11 * kPeriodNs);
  restored.Finish(now_ns_);
  EXPECT_EQ(saved_at(), now_ns_);
}

// Saves every ten minutes into a folder that goes away for half an hour: the failure is one line,
// and the first save that works again is one more.
TEST_F(VocTrackerSaves, ASaveThatKeepsFailingIsSaidOnceAndAgainWhenItWorks) {
  VocTracker tracker(publisher::VocStore{path_, kSerial}, kStartNs);
  run_until(tracker, kStartNs + 185 * kMinuteNs);
  ASSERT_TRUE(saved_at());
  std::filesystem::remove_all(folder_);
  testing::internal::CaptureStderr();
  run_until(tracker, now_ns_ + 35 * kMinuteNs);
  const std::string failing = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failing, std::string(program_invocation_short_name) + ": VOC state " + path_ +
                         ": cannot save (create a temporary file: No such file or directory); "
                         "trying again every ten minutes\n");
  std::filesystem::create_directory(folder_);
  testing::internal::CaptureStderr();
  run_until(tracker, now_ns_ + 25 * kMinuteNs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(program_invocation_short_name) + ": VOC state " + path_ + ": saved again\n");
  EXPECT_TRUE(saved_at());
}

// A path where nothing can be saved is told at the start, and then left alone: no line three
// hours later, nothing written.
TEST_F(VocTrackerSaves, APathWhereNothingCanBeSavedIsToldAtTheStart) {
  const std::string missing = (folder_ / "gone" / "voc-state").string();
  testing::internal::CaptureStderr();
  VocTracker tracker(publisher::VocStore{missing, kSerial}, kStartNs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(program_invocation_short_name) + ": VOC state " + missing +
                ": cannot save (create a temporary file: No such file or directory); the VOC "
                "index's learning is not kept\n");
  testing::internal::CaptureStderr();
  run_until(tracker, kStartNs + 200 * kMinuteNs);
  tracker.Finish(now_ns_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
