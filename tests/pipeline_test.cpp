// The pipeline: every output at its own rate with its own numbering, the derived stages before
// them, and one record text per cycle for the outputs that number it alike.
#include "pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace publisher {
namespace {

struct Taken {
  uint64_t seq;
  uint64_t cycle;
  std::string text;
  uintptr_t text_at;  // where the record's text was while the cycle ran
  std::optional<double> dew_point_c;
};

class RecordingOutput : public Output {
 public:
  RecordingOutput(std::vector<Taken>& taken, bool wants_text)
      : taken_(taken), wants_text_(wants_text) {}
  void Take(OutputRecord& record) override {
    const std::string* text = wants_text_ ? &record.text() : nullptr;
    taken_.push_back({record.reading().seq, record.reading().cycle, text ? *text : "",
                      reinterpret_cast<uintptr_t>(text), record.reading().dew_point_c});
  }

 private:
  std::vector<Taken>& taken_;
  bool wants_text_;
};

constexpr uint64_t kCycleNs = 590'000'000;

// `cycles` readings 0.59 s apart through a pipeline with outputs at the given intervals.
std::vector<std::vector<Taken>> Through(const std::vector<unsigned>& intervals, int cycles) {
  std::vector<std::vector<Taken>> taken(intervals.size());
  std::vector<RatedOutput> outputs;
  for (size_t i = 0; i < intervals.size(); ++i)
    outputs.push_back({std::make_unique<RecordingOutput>(taken[i], true), intervals[i]});
  Pipeline pipeline(DerivedStages(VocTracker(std::nullopt, 0), HeadingStage(std::nullopt, 0.0)),
                    std::move(outputs));
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    Reading reading;
    reading.cycle = static_cast<uint64_t>(cycle);
    reading.time_ns = static_cast<uint64_t>(cycle) * kCycleNs;
    reading.temperature_c = 20.0;
    reading.humidity_pct = 50.0;
    pipeline.Cycle(reading);
  }
  pipeline.Finish(0);
  return taken;
}

TEST(Pipeline, EachOutputAtItsOwnRateNumbersItsOwnRecords) {
  const auto taken = Through({0, 10}, 100);  // 59 s of cycles
  ASSERT_EQ(taken[0].size(), 100u);
  ASSERT_EQ(taken[1].size(), 6u);  // at 0.59 s, then the first at or after each 10 s
  for (size_t i = 0; i < taken[0].size(); ++i) EXPECT_EQ(taken[0][i].seq, i + 1);
  for (size_t i = 0; i < taken[1].size(); ++i) EXPECT_EQ(taken[1][i].seq, i + 1);
  std::vector<uint64_t> cycles;
  for (const Taken& t : taken[1]) cycles.push_back(t.cycle);
  EXPECT_EQ(cycles, (std::vector<uint64_t>{1, 18, 35, 52, 69, 86}));
  // The derived stages ran before the outputs took the reading.
  for (const auto& output : taken)
    for (const Taken& t : output) EXPECT_TRUE(t.dew_point_c.has_value());
}

TEST(Pipeline, OutputsThatNumberACycleAlikeShareOneText) {
  const auto taken = Through({0, 0, 10}, 20);
  ASSERT_EQ(taken[0].size(), 20u);
  for (size_t i = 0; i < taken[0].size(); ++i) {
    EXPECT_EQ(taken[0][i].text_at, taken[1][i].text_at) << "cycle " << i + 1;
    EXPECT_EQ(taken[0][i].text, taken[1][i].text);
  }
  // The first cycle is numbered 1 everywhere; the slower output's second record, the 18th cycle,
  // is numbered 2 and has a text of its own.
  ASSERT_EQ(taken[2].size(), 2u);
  EXPECT_EQ(taken[2][0].text_at, taken[0][0].text_at);
  EXPECT_NE(taken[2][1].text_at, taken[0][17].text_at);
  EXPECT_NE(taken[2][1].text.find(R"("seq":2,)"), std::string::npos) << taken[2][1].text;
  EXPECT_NE(taken[0][17].text.find(R"("seq":18,)"), std::string::npos) << taken[0][17].text;
}

}  // namespace
}  // namespace publisher
