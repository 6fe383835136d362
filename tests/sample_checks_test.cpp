// The checks that judge each chip's samples: failing, stuck (all 0x00, all 0xFF, the same sample
// for too long where the physics never holds still), saturated, out of range, and the identity's
// verdicts that hold for the run.
#include <gtest/gtest.h>

#include <vector>

#include "sample_checks.h"

namespace {

using publisher::ChipState;
using publisher::ChipSample;
using publisher::CycleSamples;
using publisher::SampleChecks;

// Every chip answering with a sample that changes each cycle.
struct Cycle {
  // The bytes behind the samples, kept per chip beside them; whoever changes an entry here must
  // also set that chip's sample data again, as with() does.
  std::array<std::vector<uint8_t>, DEV_CHIP_COUNT> data;
  CycleSamples samples{};

  // Only the first byte depends on n: Cycle(3) gives 0x43 0x12 0x34. Different n therefore counts
  // as a changed sample, the same n as a repeated one, and the mixed bytes never look uniform.
  explicit Cycle(int n) {
    for (int chip = 0; chip < DEV_CHIP_COUNT; ++chip) {
      data[chip] = {static_cast<uint8_t>(0x40 + n), 0x12, 0x34};
      samples[chip] = {true, true, data[chip], false, false};
    }
  }
  // Replaces one chip's bytes and leaves its flags alone. Returning the cycle itself lets a
  // temporary be changed and judged within one expression.
  Cycle& with(DEV_Chip chip, std::vector<uint8_t> bytes) {
    data[chip] = std::move(bytes);
    samples[chip].data = data[chip];
    return *this;
  }
};

// Every call is a whole cycle for the checks, which remember earlier samples of all chips, though
// only one chip's state is returned. Calling it twice for the same cycle would count as a repeated
// sample.
ChipState Judge(SampleChecks& checks, const Cycle& cycle, DEV_Chip chip) {
  return checks.Judge(cycle.samples)[chip];
}

TEST(SampleChecks, StateNamesAreTheRecordsWords) {
  EXPECT_STREQ(publisher::ChipStateName(ChipState::kOk), "ok");
  EXPECT_STREQ(publisher::ChipStateName(ChipState::kOutOfRange), "out_of_range");
  EXPECT_STREQ(publisher::ChipStateName(ChipState::kWrongChip), "wrong_chip");
}

// The verdict expected of each chip for each suspicious pattern: true means stuck, false means the
// same bytes pass as ok.
struct StuckCase {
  DEV_Chip chip;
  bool zeros_stuck;
  bool ones_stuck;
  bool uniform_stuck;  // every byte the same, 0x80
  bool frozen_stuck;
};

// Which bytes give each chip away: light sensors read all 0x00 in the dark and the TSL2591 all
// 0xFF at full scale; only the BME280's and the ICM-20948's samples never stay the same.
TEST(SampleChecks, EachChipIsStuckOnlyOnWhatItsPhysicsCannotRead) {
  for (const StuckCase c : {StuckCase{DEV_CHIP_BME280, true, true, true, true},
                            StuckCase{DEV_CHIP_TSL2591, false, false, false, false},
                            StuckCase{DEV_CHIP_LTR390, false, true, false, false},
                            StuckCase{DEV_CHIP_SGP40, true, true, true, false},
                            StuckCase{DEV_CHIP_ICM20948, true, true, true, true},
                            StuckCase{DEV_CHIP_AK09916, true, true, true, false}}) {
    const char* name = DEV_CHIPS[c.chip].name;
    // Fresh checks for each chip, so no run of equal samples carries over from the chip before.
    SampleChecks checks({});
    // Uniform bytes are judged on their first appearance, without waiting for a repeat. Each step
    // uses other bytes than the last, so repetition plays no part yet.
    EXPECT_EQ(Judge(checks, Cycle(0).with(c.chip, {0, 0, 0}), c.chip),
              c.zeros_stuck ? ChipState::kStuck : ChipState::kOk) << name;
    EXPECT_EQ(Judge(checks, Cycle(1).with(c.chip, {0xFF, 0xFF, 0xFF}), c.chip),
              c.ones_stuck ? ChipState::kStuck : ChipState::kOk) << name;
    EXPECT_EQ(Judge(checks, Cycle(2).with(c.chip, {0x80, 0x80, 0x80}), c.chip),
              c.uniform_stuck ? ChipState::kStuck : ChipState::kOk) << name;
    // Extreme values alone are no sign of a stuck chip: one differing byte makes the sample ok for
    // all six.
    EXPECT_EQ(Judge(checks, Cycle(2).with(c.chip, {0xFF, 0x00, 0xFF}), c.chip), ChipState::kOk)
        << name;
    // The bytes 0x51 0x52 are not uniform, so only repetition can condemn them. The first
    // kFrozenCycles - 1 equal samples pass, and the next one, number kFrozenCycles, is the first
    // to be called stuck. Each cycle is built anew, so it is the content that is compared.
    for (int cycle = 0; cycle < publisher::kFrozenCycles - 1; ++cycle)
      EXPECT_EQ(Judge(checks, Cycle(3).with(c.chip, {0x51, 0x52}), c.chip), ChipState::kOk) << name;
    EXPECT_EQ(Judge(checks, Cycle(3).with(c.chip, {0x51, 0x52}), c.chip),
              c.frozen_stuck ? ChipState::kStuck : ChipState::kOk) << name;
    // One count of change, and it is judged afresh.
    EXPECT_EQ(Judge(checks, Cycle(4).with(c.chip, {0x51, 0x53}), c.chip), ChipState::kOk) << name;
  }
}

TEST(SampleChecks, AFailedReadIsFailingAndAStuckAnswerStuckEvenWithAWrongCrc) {
  SampleChecks checks({});
  // The transfer itself fails here, so the ordinary bytes still in the sample must not make it ok.
  Cycle failed(0);
  failed.samples[DEV_CHIP_SGP40].transferred = false;
  failed.samples[DEV_CHIP_SGP40].answered = false;
  EXPECT_EQ(Judge(checks, failed, DEV_CHIP_SGP40), ChipState::kFailing);
  // Transferred but not validly answered, as with a wrong CRC: failing as well, since the bytes
  // don't look stuck.
  Cycle garbled(1);
  garbled.samples[DEV_CHIP_SGP40].answered = false;
  EXPECT_EQ(Judge(checks, garbled, DEV_CHIP_SGP40), ChipState::kFailing);
  Cycle stuck(2);
  // The uniform bytes decide before the missing answer does; in the other order this would be
  // failing, like the garbled cycle above.
  stuck.with(DEV_CHIP_SGP40, {0xFF, 0xFF, 0xFF}).samples[DEV_CHIP_SGP40].answered = false;
  EXPECT_EQ(Judge(checks, stuck, DEV_CHIP_SGP40), ChipState::kStuck);
  // None of these verdicts lingers: one good, changed sample brings the chip back to ok.
  EXPECT_EQ(Judge(checks, Cycle(3), DEV_CHIP_SGP40), ChipState::kOk);
}

TEST(SampleChecks, SaturationComesBeforeAnOutOfRangeValue) {
  SampleChecks checks({});
  Cycle cycle(0);
  cycle.samples[DEV_CHIP_TSL2591].saturated = true;
  cycle.samples[DEV_CHIP_BME280].out_of_range = true;
  // The LTR390 carries both flags to show which wins; the other two chips carry one each, to show
  // that either works alone.
  cycle.samples[DEV_CHIP_LTR390].saturated = true;
  cycle.samples[DEV_CHIP_LTR390].out_of_range = true;
  const auto states = checks.Judge(cycle.samples);
  EXPECT_EQ(states[DEV_CHIP_TSL2591], ChipState::kSaturated);
  EXPECT_EQ(states[DEV_CHIP_BME280], ChipState::kOutOfRange);
  EXPECT_EQ(states[DEV_CHIP_LTR390], ChipState::kSaturated);
  // Both flags count only for their own cycle, so the next sample without them is ok.
  EXPECT_EQ(checks.Judge(Cycle(1).samples)[DEV_CHIP_TSL2591], ChipState::kOk);
}

TEST(SampleChecks, AnAbsentOrOtherPartStaysSoAndAStuckIdentityUntilItIsReadRight) {
  // Chips not set below keep the default state, which leaves them judged by their samples, as the
  // LTR390 shows.
  publisher::ChipStates at_set_up{};
  at_set_up[DEV_CHIP_BME280] = ChipState::kAbsent;
  at_set_up[DEV_CHIP_ICM20948] = ChipState::kWrongChip;
  at_set_up[DEV_CHIP_TSL2591] = ChipState::kStuck;
  SampleChecks checks(at_set_up);
  // These samples are good and change each cycle, so without the verdicts from set-up all four
  // chips would be ok.
  for (int cycle = 0; cycle < 3; ++cycle) {
    const auto states = checks.Judge(Cycle(cycle).samples);
    EXPECT_EQ(states[DEV_CHIP_BME280], ChipState::kAbsent);
    EXPECT_EQ(states[DEV_CHIP_ICM20948], ChipState::kWrongChip);
    EXPECT_EQ(states[DEV_CHIP_TSL2591], ChipState::kStuck);
    EXPECT_EQ(states[DEV_CHIP_LTR390], ChipState::kOk);
  }
  // Lifts the stuck verdict held since set-up; from the next cycle on, the chip's samples decide
  // again.
  checks.Identified(DEV_CHIP_TSL2591);
  EXPECT_EQ(checks.Judge(Cycle(3).samples)[DEV_CHIP_TSL2591], ChipState::kOk);
}

}  // namespace
