// The TSL2591 driver: its transfers against the trace, with pinned counts or with the chip model.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "DEV_Config.h"
#include "TSL2591.h"
#include "TSL2591_Lux.h"
#include "chips/tsl2591.h"
#include "fixture_files.h"
#include "regfile.h"
#include "test_names.h"
#include "virtual_board.h"

namespace {

using Transfers = std::vector<std::string>;
// One reading of both channels as raw 16-bit counts, channel 0 first, so that a case can write
// {1000, 200}.
struct Pair {
  uint16_t ch0, ch1;
};

// Registers pinned at their COMMAND bytes, with channel counts that change from one channel 0
// read to the next as a script says; the last pair stays.
class ScriptedTsl2591 : public sim::I2cDevice {
 public:
  // The list must hold at least one pair, because front() is taken from it. The first pair is
  // loaded here so that a channel 1 read before any channel 0 read already finds its count. The
  // body uses pairs_, since the parameter has been moved from.
  ScriptedTsl2591(uint8_t control, std::vector<Pair> pairs) : pairs_(std::move(pairs)) {
    registers.set(0xA1, {control});
    load(pairs_.front());
  }
  bool transfer(std::span<sim::Message> messages) override {
    // Only a message of the single byte 0xB4, which starts a channel 0 read, advances the script.
    // The registers change before the register file answers, so this read and the channel 1 read
    // after it see the same pair.
    if (!messages.empty() && messages[0].bytes == std::vector<uint8_t>{0xB4}) {
      // The first read keeps the pair the constructor loaded. With the pairs {A, B} the reads give
      // A, B, B and so on, as the index is held at the last pair.
      if (channel0_reads_ > 0) load(pairs_[std::min(channel0_reads_, pairs_.size() - 1)]);
      ++channel0_reads_;
    }
    return registers.transfer(messages);
  }
  size_t channel0_reads() const { return channel0_reads_; }

  sim::Regfile registers;

 private:
  void load(Pair pair) {
    // Low byte first, channel 1 straight after channel 0: {1000, 200} becomes e8 03 c8 00, of
    // which the driver reads two bytes at 0xB4 and two at 0xB6.
    registers.set(0xB4, {static_cast<uint8_t>(pair.ch0), static_cast<uint8_t>(pair.ch0 >> 8),
                         static_cast<uint8_t>(pair.ch1), static_cast<uint8_t>(pair.ch1 >> 8)});
  }
  std::vector<Pair> pairs_;
  size_t channel0_reads_ = 0;
};

class Tsl2591Driver : public testing::Test {
 protected:
  // The board starts without devices, so each test has to attach its own sensor, through
  // scripted() or model(), before it calls the driver.
  void SetUp() override {
    board_ = &test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  }
  // The reference is taken before the bus gets ownership of the device. It lets a test change
  // registers behind the driver's back and is good only while the bus keeps the device.
  ScriptedTsl2591& scripted(uint8_t control, std::vector<Pair> pairs) {
    auto device = std::make_unique<ScriptedTsl2591>(control, std::move(pairs));
    auto& ref = *device;
    board_->bus().attach(TSL2591_ADDRESS, std::move(device));
    return ref;
  }
  // Uses the chip model instead of a script: the counts follow from the light given here, all
  // other conditions staying those of still_conditions().
  void model(double lux, double infrared_ratio) {
    sim::Conditions c = sim::still_conditions();
    c.illuminance_lux = lux;
    c.infrared_ratio = infrared_ratio;
    board_->set_scene(std::make_unique<sim::FixedScene>(c));
    board_->bus().attach(TSL2591_ADDRESS, std::make_unique<sim::Tsl2591>(board_->chip_context()));
  }
  // Selects the sensor and sets both caches (and CONTROL) as a caller would, then forgets the
  // traffic so far.
  void configure(uint8_t gain, uint8_t time) {
    // These tests skip TSL2591_Init, so the address has to be selected here, before the setters,
    // which go to the bus at once. The setters also write CONTROL, so a test that wants the sensor
    // to disagree with the caches must change the register after this call.
    DEV_I2C_Set_SlaveAddress(TSL2591_ADDRESS);
    TSL2591_Set_Gain(gain);
    TSL2591_Set_IntegralTime(time);
    board_->trace().clear();
  }
  // Bus traffic alone, whereas everything() also holds the waits in their place among the
  // transfers.
  Transfers transfers() const { return board_->trace().transfers(); }
  Transfers everything() const { return board_->trace().compact(); }
  // Counts only waits of exactly 100 ms; a wait of another length would not match the text.
  int sleeps() const {
    const auto all = everything();
    return static_cast<int>(std::count(all.begin(), all.end(), "lguSleep 0.100000"));
  }

  sim::Board* board_ = nullptr;
};

TEST_F(Tsl2591Driver, InitMakesTheSevenStartUpTransfers) {
  model(500.0, 0.15);
  DEV_I2C_Set_SlaveAddress(0x76);  // another driver's selection
  EXPECT_EQ(TSL2591_Init(), 0);
  // The gain and the time are set by separate read-modify-writes of CONTROL: 0x00 becomes 0x10
  // with medium gain, then 0x11 with time code 1. The last transfer leaves the sensor switched
  // off.
  EXPECT_EQ(transfers(), (Transfers{"0x29 w a0 93", "0x29 w a1 r 00", "0x29 w a1 10",
                                    "0x29 w a1 r 10", "0x29 w a1 11", "0x29 w ac 01",
                                    "0x29 w a0 00"}));
  EXPECT_EQ(TSL2591_Gain, MEDIUM_AGAIN);
  EXPECT_EQ(TSL2591_Time, ATIME_200MS);
}

TEST_F(Tsl2591Driver, MeasurementSwitchesOnWaitsReadsClearsTheInterruptAndSwitchesOff) {
  scripted(0x11, {{1000, 200}});
  configure(MEDIUM_AGAIN, ATIME_200MS);
  // (1000 - 2 * 200) / (200 ms * 25 / 762) = 600 / 6.56 = 91.4, truncated to 91.
  EXPECT_EQ(TSL2591_Read_Lux(), 91);
  // Time code 1 means 200 ms, hence two waits, and a third is added before the channels are read.
  // The interrupt is cleared after the sensor has been switched off, so that write has a switch-on
  // and switch-off of its own.
  EXPECT_EQ(everything(),
            (Transfers{"0x29 w a0 93", "lguSleep 0.100000", "lguSleep 0.100000",
                       "lguSleep 0.100000", "0x29 w b4 r e8 03", "0x29 w b6 r c8 00",
                       "0x29 w a0 00", "0x29 w a0 93", "0x29 w e7 13", "0x29 w a0 00"}));
}

// The time is the register code, not milliseconds: code n integrates for (n + 1) * 100 ms.
struct LuxCase {
  uint8_t time, gain;
  Pair counts;
  uint16_t lux;
};

// The integration time, the gain's field and the counts, as "Time1Gain1Ch0_1000Ch1_200".
std::string lux_name(const LuxCase& c) {
  // The gain codes sit in bits 4 and 5, so the shift turns 0x10 into 1. The counts are part of the
  // name because GoogleTest requires unique names within a suite.
  return "Time" + std::to_string(c.time) + "Gain" + std::to_string(c.gain >> 4) + "Ch0_" +
         std::to_string(c.counts.ch0) + "Ch1_" + std::to_string(c.counts.ch1);
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of LuxCase;
// without it a failure would show the bytes of the struct.
void PrintTo(const LuxCase& c, std::ostream* os) { *os << lux_name(c); }

class Tsl2591Lux : public Tsl2591Driver, public testing::WithParamInterface<LuxCase> {};

TEST_P(Tsl2591Lux, ComputesLuxFromTheCountsAfterOneIntegrationTimeAndAHundredMilliseconds) {
  const LuxCase c = GetParam();
  scripted(0x00, {c.counts});
  configure(c.gain, c.time);
  EXPECT_EQ(TSL2591_Read_Lux(), c.lux);
  // Code 0 waits twice and code 5 seven times: the integration time in steps of 100 ms, plus one
  // step.
  EXPECT_EQ(sleeps(), c.time + 2);
  EXPECT_EQ(TSL2591_Gain, c.gain) << "no back-off";
}

// The rows surround the limits. 65534 is the highest count not taken as saturated at 200 ms, and
// 0x8FFE the highest at 100 ms. At low gain a count is worth 3.81 lux, so 17199 gives 65528, which
// still fits 16 bits, while 17203 gives 65543 and is clamped. A negative quotient becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Counts, Tsl2591Lux,
    testing::Values(LuxCase{1, MEDIUM_AGAIN, {1000, 200}, 91},
                    LuxCase{1, MEDIUM_AGAIN, {762, 0}, 116},
                    LuxCase{1, MEDIUM_AGAIN, {100, 60}, 0},  // quotient about -3.05
                    LuxCase{1, MEDIUM_AGAIN, {0, 0}, 0},
                    LuxCase{2, HIGH_AGAIN, {5000, 1000}, 17},
                    LuxCase{5, MAX_AGAIN, {1, 0}, 0},
                    LuxCase{0, MEDIUM_AGAIN, {0x8FFE, 0}, 11235},  // just below the 100 ms limit
                    LuxCase{1, LOW_AGAIN, {65534, 0}, 65535},  // 249,684 lux is reported as 65535
                    LuxCase{1, LOW_AGAIN, {17203, 0}, 65535},  // 65,543
                    LuxCase{1, LOW_AGAIN, {17199, 0}, 65528},
                    LuxCase{1, LOW_AGAIN, {1000, 60000}, 0}),
    [](const testing::TestParamInfo<LuxCase>& info) { return lux_name(info.param); });

// The lux formula alone, as a function of the counts, the gain and the time.
TEST(Tsl2591LuxCore, FollowsTheFormulaTruncatesAndClamps) {
  EXPECT_EQ(TSL2591_Lux_From_Counts(1000, 200, MEDIUM_AGAIN, ATIME_200MS), 91);
  EXPECT_EQ(TSL2591_Lux_From_Counts(5000, 1000, HIGH_AGAIN, 2), 17);
  EXPECT_EQ(TSL2591_Lux_From_Counts(100, 60, MEDIUM_AGAIN, ATIME_200MS), 0);
  EXPECT_EQ(TSL2591_Lux_From_Counts(65534, 0, LOW_AGAIN, ATIME_200MS), 65535);
  // About 7776 counts per lux, which is why a single count at maximum gain comes out as 0 lux in
  // the table above.
  EXPECT_DOUBLE_EQ(TSL2591_Counts_Per_Lux_At(MAX_AGAIN, ATIME_600MS), 600 * 9876.0 / 762.0);
}

// The cached gain is what the driver believes, and CONTROL what the sensor holds; a row may let
// them differ. The first channel 0 read sees the saturated pair and later ones the pair after it,
// from which the lux is computed at the lowered gain.
struct BackOff {
  uint8_t time, cached_gain, control;  // CONTROL as the sensor holds it
  Pair saturated, after;
  uint8_t control_written;
  uint16_t lux;
};

std::string hex(uint8_t byte) {
  // Room for two digits and the terminator. The leading zero is needed to match the trace, which
  // writes 0x01 as 01.
  char text[4];
  std::snprintf(text, sizeof text, "%02x", byte);
  return text;
}

// The integration time, CONTROL and the saturated counts, as "Time1Control31Ch0_65535Ch1_100".
std::string back_off_name(const BackOff& c) {
  return "Time" + std::to_string(c.time) + "Control" + hex(c.control) + "Ch0_" +
         std::to_string(c.saturated.ch0) + "Ch1_" + std::to_string(c.saturated.ch1);
}
void PrintTo(const BackOff& c, std::ostream* os) { *os << back_off_name(c); }

class Tsl2591BackOff : public Tsl2591Driver, public testing::WithParamInterface<BackOff> {};

TEST_P(Tsl2591BackOff, StepsTheSensorsGainDownOnceAndComputesWithTheLowerFactor) {
  const BackOff c = GetParam();
  auto& chip = scripted(0x00, {c.saturated, c.after});
  configure(c.cached_gain, c.time);
  // This has to follow configure(), whose setters would overwrite it. Writing to the register file
  // directly adds no transfer and leaves the driver's cache as it was.
  chip.registers.set(0xA1, {c.control});
  // Keeps the gain field only: 0x21 gives 0x20, dropping time code 1.
  const uint8_t lowered = c.control_written & 0x30;

  EXPECT_EQ(TSL2591_Read_Lux(), c.lux);
  const Transfers all = transfers();
  // Seven transfers of the measurement, three for the gain step and two for the new pair. The
  // assertion must stop the test on another count, because the ranges and indexes below rely on
  // it.
  ASSERT_EQ(all.size(), 12u);
  // After the seven transfers of the measurement: the gain read from the sensor, its
  // read-modify-write one step down, and one more pair of channel reads.
  EXPECT_EQ(Transfers(all.begin() + 7, all.begin() + 10),
            (Transfers{"0x29 w a1 r " + hex(c.control), "0x29 w a1 r " + hex(c.control),
                       "0x29 w a1 " + hex(c.control_written)}));
  EXPECT_EQ(TSL2591_Gain, lowered);
  EXPECT_EQ(sleeps(), c.time + 3);
  // The one extra 100 ms wait comes after the re-read pair, as the last call of the measurement.
  const auto calls = board_->trace().compact();
  EXPECT_EQ(calls.back(), "lguSleep 0.100000");
  EXPECT_EQ(calls[calls.size() - 2].substr(0, 9), "0x29 w b6");  // channel 1, read last

  // The next call starts at the lower gain and steps no further.
  board_->trace().clear();
  // The script stays at its last, unsaturated pair, so this call has no reason for another step
  // and its trace lacks the extra wait.
  TSL2591_Read_Lux();
  EXPECT_EQ(TSL2591_Gain, lowered);
  EXPECT_EQ(chip.registers.value(0xA1), c.control_written);
  EXPECT_EQ(sleeps(), c.time + 2);
}

// Each step lowers the gain field by one and keeps the time code, as 0x31 to 0x21. In the second
// row {4000, 1000} is computed at medium gain: 2000 / (200 * 25 / 762) = 304.8, so 304. With the
// 100 ms time, 0x8FFF on either channel is enough to trigger the step.
INSTANTIATE_TEST_SUITE_P(
    Saturation, Tsl2591BackOff,
    testing::Values(BackOff{1, MAX_AGAIN, 0x31, {65535, 100}, {5000, 1000}, 0x21, 26},
                    BackOff{1, HIGH_AGAIN, 0x21, {100, 65535}, {4000, 1000}, 0x11, 304},
                    BackOff{1, MEDIUM_AGAIN, 0x11, {65535, 65535}, {301, 50}, 0x01, 765},
                    // 100 ms saturates below the 16-bit full scale
                    BackOff{0, MEDIUM_AGAIN, 0x10, {0x8FFF, 0}, {1001, 100}, 0x00, 6103},
                    BackOff{0, MEDIUM_AGAIN, 0x10, {0, 0x8FFF}, {1001, 100}, 0x00, 6103},
                    // the step starts from the sensor's gain, not from the cache
                    BackOff{1, MEDIUM_AGAIN, 0x31, {65535, 0}, {5000, 1000}, 0x21, 26}),
    [](const testing::TestParamInfo<BackOff>& info) { return back_off_name(info.param); });

TEST_F(Tsl2591Driver, SaturationAtLowGainPrintsTheOverflowTextAndReturnsZeroWithTheSensorOff) {
  auto& chip = scripted(0x00, {{65535, 1000}, {1000, 10}});
  configure(LOW_AGAIN, ATIME_200MS);
  // Starts at 1 so that the 0 checked below must have come from the call.
  uint16_t lux = 1;
  EXPECT_EQ(test::captured_stdout([&] { lux = TSL2591_Read_Lux(); }), "Numerical overflow!/r/n");
  EXPECT_EQ(lux, 0);
  EXPECT_EQ(chip.registers.value(0xA0), 0x00);
  EXPECT_EQ(chip.registers.value(0xA1), 0x01);
  // The driver reads the gain, finds no lower step and stops there: CONTROL is not written and the
  // second pair of the script is never fetched.
  EXPECT_EQ(transfers().back(), "0x29 w a1 r 01");
  EXPECT_EQ(chip.channel0_reads(), 1u);
}

TEST_F(Tsl2591Driver, BackOffReadsItsPairAtMostTenTimesWhileACountStaysZero) {
  auto& chip = scripted(0x00, {{65535, 65535}, {0, 0}});
  configure(MEDIUM_AGAIN, ATIME_200MS);
  EXPECT_EQ(TSL2591_Read_Lux(), 0);
  EXPECT_EQ(chip.channel0_reads(), 1u + 10u);
  // The same number of waits as a back-off that succeeds at its first re-read: the ten attempts
  // follow each other without a pause.
  EXPECT_EQ(sleeps(), 4);
}

TEST_F(Tsl2591Driver, BackOffStopsReadingOnceBothCountsAreAboveZero) {
  // After the saturated pair, {0, 5} and {40, 0} each have one count at zero, so both are read
  // again; {400, 5} is the third attempt and ends the loop.
  auto& chip = scripted(0x00, {{65535, 65535}, {0, 5}, {40, 0}, {400, 5}});
  configure(MEDIUM_AGAIN, ATIME_200MS);
  EXPECT_EQ(TSL2591_Read_Lux(), 1485);  // (400 - 10) / (200 / 762)
  EXPECT_EQ(chip.channel0_reads(), 1u + 3u);
}

// Gain and integration time: codes outside the datasheet's are refused without a transfer.
struct BadCode {
  // Selects the setter under test: true passes the code to TSL2591_Set_Gain, false to
  // TSL2591_Set_IntegralTime.
  bool gain;
  uint8_t code;
  const char* message;
};

// Which setting and its code, as "Gain64" or "Time6".
std::string bad_code_name(const BadCode& c) {
  return std::string(c.gain ? "Gain" : "Time") + std::to_string(c.code);
}
void PrintTo(const BadCode& c, std::ostream* os) { *os << bad_code_name(c); }

class Tsl2591BadCode : public Tsl2591Driver, public testing::WithParamInterface<BadCode> {};

TEST_P(Tsl2591BadCode, PrintsItsMessageAndTouchesNeitherBusNorCache) {
  const BadCode c = GetParam();
  scripted(0x23, {{0, 0}});
  // Puts known, valid values in the caches, so that a refused code that still reached one of them
  // would show.
  configure(HIGH_AGAIN, 3);
  const std::string out = test::captured_stdout(
      [&] { c.gain ? TSL2591_Set_Gain(c.code) : TSL2591_Set_IntegralTime(c.code); });
  EXPECT_EQ(out, c.message);
  EXPECT_EQ(transfers(), Transfers{});
  EXPECT_EQ(TSL2591_Gain, HIGH_AGAIN);
  EXPECT_EQ(TSL2591_Time, 3);
}

// The gain codes lie outside the gain field, above it or below it; 0x01 would be a valid time code
// but is no gain. For the time, 6 is the first code after the last valid one and 255 the largest a
// byte holds.
INSTANTIATE_TEST_SUITE_P(Codes, Tsl2591BadCode,
                         testing::Values(BadCode{true, 0x40, "Gain Parameter Error\r\n"},
                                         BadCode{true, 0x08, "Gain Parameter Error\r\n"},
                                         BadCode{true, 0x01, "Gain Parameter Error\r\n"},
                                         BadCode{false, 6, "Integral Time Parameter Error\r\n"},
                                         BadCode{false, 255, "Integral Time Parameter Error\r\n"}),
                         [](const testing::TestParamInfo<BadCode>& info) {
                           return bad_code_name(info.param);
                         });

TEST_F(Tsl2591Driver, SetOperationsRewriteOnlyTheirOwnFieldOfControl) {
  scripted(0x23, {{0, 0}});
  DEV_I2C_Set_SlaveAddress(TSL2591_ADDRESS);
  TSL2591_Set_Gain(MEDIUM_AGAIN);
  TSL2591_Set_IntegralTime(ATIME_100MS);
  TSL2591_Set_IntegralTime(ATIME_600MS);
  // Each write starts from the value just read: 0x23 becomes 0x13 with its time code kept, then
  // 0x10 and 0x15 with the gain kept. The old time code is cleared first, or 3 would remain in the
  // result.
  EXPECT_EQ(transfers(), (Transfers{"0x29 w a1 r 23", "0x29 w a1 13", "0x29 w a1 r 13",
                                    "0x29 w a1 10", "0x29 w a1 r 10", "0x29 w a1 15"}));
  EXPECT_EQ(TSL2591_Gain, MEDIUM_AGAIN);
  EXPECT_EQ(TSL2591_Time, ATIME_600MS);
}

TEST_F(Tsl2591Driver, GetOperationsReadControlBackIntoTheCaches) {
  // 0x25 holds both settings: gain field 0x20 and time code 5.
  auto& chip = scripted(0x25, {{0x1234, 0}});
  DEV_I2C_Set_SlaveAddress(TSL2591_ADDRESS);
  EXPECT_EQ(TSL2591_Get_Gain(), HIGH_AGAIN);
  EXPECT_EQ(TSL2591_Get_IntegralTime(), 5);
  EXPECT_EQ(TSL2591_Gain, HIGH_AGAIN);
  EXPECT_EQ(TSL2591_Time, 5);
  chip.registers.set(0xA1, {0x07});  // reading back has no range test
  EXPECT_EQ(TSL2591_Get_IntegralTime(), 7);
  EXPECT_EQ(TSL2591_Read_Channel0(), 0x1234);
}

TEST_F(Tsl2591Driver, RawThresholdsGoToTheEightThresholdRegistersWhileSwitchedOn) {
  scripted(0x00, {{0, 0}});
  DEV_I2C_Set_SlaveAddress(TSL2591_ADDRESS);
  // Each threshold goes out low byte first, so 0x1234 is written as 34 and then 12. The other four
  // registers receive 0x0000 and 0xFFFF, the widest band 16 bits allow.
  TSL2591_SET_InterruptThreshold(0x1234, 0xABCD);
  EXPECT_EQ(transfers(), (Transfers{"0x29 w a0 93", "0x29 w a4 34", "0x29 w a5 12",
                                    "0x29 w a6 cd", "0x29 w a7 ab", "0x29 w a8 00",
                                    "0x29 w a9 00", "0x29 w aa ff", "0x29 w ab ff",
                                    "0x29 w a0 00"}));
}

// The counts are lux * counts per lux + 2 * channel 1, truncated, then one more for the low
// threshold and one less for the high. At 6.56 counts per lux and channel 1 at 10, 10 lux gives
// 85.6, so 86, and 100 lux gives 676.2, so 675. Results are held within 0 to 65535.
struct LuxThreshold {
  uint16_t low_lux, high_lux, channel_1;
  uint16_t low_count, high_count;
};

// The band and channel 1, as "Lux10To100Ch1_10".
std::string threshold_name(const LuxThreshold& c) {
  return "Lux" + std::to_string(c.low_lux) + "To" + std::to_string(c.high_lux) + "Ch1_" +
         std::to_string(c.channel_1);
}
void PrintTo(const LuxThreshold& c, std::ostream* os) { *os << threshold_name(c); }

class Tsl2591LuxThreshold : public Tsl2591Driver,
                            public testing::WithParamInterface<LuxThreshold> {};

TEST_P(Tsl2591LuxThreshold, SolvesTheLuxFormulaForChannel0AtTheCurrentChannel1) {
  const LuxThreshold c = GetParam();
  // Channel 0 can be 0 because the driver reads only channel 1 here, and the constructor has
  // already loaded that count.
  scripted(0x00, {{0, c.channel_1}});
  configure(MEDIUM_AGAIN, ATIME_200MS);
  TSL2591_SET_LuxInterrupt(c.low_lux, c.high_lux);
  const Transfers all = transfers();
  // One channel 1 read, switching on, eight threshold bytes and switching off.
  ASSERT_EQ(all.size(), 11u);
  EXPECT_TRUE(all[0].starts_with("0x29 w b6 r ")) << "channel 1 is read before switching on";
  EXPECT_EQ(Transfers(all.begin() + 1, all.begin() + 6),
            (Transfers{"0x29 w a0 93", "0x29 w a4 " + hex(c.low_count & 0xFF),
                       "0x29 w a5 " + hex(c.low_count >> 8),
                       "0x29 w a6 " + hex(c.high_count & 0xFF),
                       "0x29 w a7 " + hex(c.high_count >> 8)}));
  EXPECT_EQ(all.back(), "0x29 w a0 00");
}

INSTANTIATE_TEST_SUITE_P(Bands, Tsl2591LuxThreshold,
                         testing::Values(LuxThreshold{10, 100, 10, 86, 675},
                                         LuxThreshold{0, 0, 0, 1, 0},  // -1 is clamped to 0
                                         LuxThreshold{20000, 65535, 10, 65535, 65535}),
                         [](const testing::TestParamInfo<LuxThreshold>& info) {
                           return threshold_name(info.param);
                         });

// The reader is a plain function pointer returning uint32_t, so one test body can run them all.
struct RawReader {
  const char* name;
  uint32_t (*read)();
  Pair counts;
  uint32_t result;
  Transfers reads;  // channel reads between switching on and off
};

// Gives the infrared reader the exact signature RawReader::read needs, as pointers to functions
// with different return types do not convert.
uint32_t infrared() { return TSL2591_Read_Infrared(); }

// The reader and the counts, as "VisibleCh0_3Ch1_2".
std::string raw_reader_name(const RawReader& c) {
  return test::readable_name(c.name) + "Ch0_" + std::to_string(c.counts.ch0) + "Ch1_" +
         std::to_string(c.counts.ch1);
}
void PrintTo(const RawReader& c, std::ostream* os) { *os << raw_reader_name(c); }

class Tsl2591RawReader : public Tsl2591Driver, public testing::WithParamInterface<RawReader> {};

TEST_P(Tsl2591RawReader, ReadsAtOnceBetweenSwitchingOnAndOff) {
  const RawReader c = GetParam();
  scripted(0x00, {c.counts});
  DEV_I2C_Set_SlaveAddress(TSL2591_ADDRESS);
  EXPECT_EQ(c.read(), c.result);
  Transfers expected{"0x29 w a0 93"};
  expected.insert(expected.end(), c.reads.begin(), c.reads.end());
  expected.push_back("0x29 w a0 00");
  EXPECT_EQ(transfers(), expected);
  // These readers leave waiting to the caller, unlike TSL2591_Read_Lux.
  EXPECT_EQ(sleeps(), 0);
}

// The full spectrum packs channel 1 into the upper half: 2 * 65536 + 3 = 131075. Visible is
// channel 0 minus channel 1, 5 - 1 = 4, and {1, 5} gives 0 instead of wrapping around. Where both
// channels are read, channel 1 comes first.
INSTANTIATE_TEST_SUITE_P(
    Readers, Tsl2591RawReader,
    testing::Values(
        RawReader{"Full", TSL2591_Read_FullSpectrum, {3, 2}, 131075,
                  {"0x29 w b6 r 02 00", "0x29 w b4 r 03 00"}},
        RawReader{"Infrared", infrared, {0x0304, 0x0102}, 0x0102, {"0x29 w b6 r 02 01"}},
        RawReader{"Visible", TSL2591_Read_Visible, {3, 2}, 1,
                  {"0x29 w b6 r 02 00", "0x29 w b4 r 03 00"}},
        RawReader{"Visible", TSL2591_Read_Visible, {5, 1}, 4,
                  {"0x29 w b6 r 01 00", "0x29 w b4 r 05 00"}},
        RawReader{"Visible", TSL2591_Read_Visible, {1, 5}, 0,
                  {"0x29 w b6 r 05 00", "0x29 w b4 r 01 00"}}),
    [](const testing::TestParamInfo<RawReader>& info) { return raw_reader_name(info.param); });

// Through the chip model: the scene comes back, and a lamp switched on shows the back-off.
TEST_F(Tsl2591Driver, ReadsTheScenesIlluminanceBack) {
  model(500.0, 0.15);
  TSL2591_Init();
  // At medium gain a typical part gains 24.5 where the lux formula assumes 25.
  EXPECT_NEAR(TSL2591_Read_Lux(), 500.0 * 24.5 / 25.0, 2.0);
}

TEST_F(Tsl2591Driver, BrightLightStepsTheGainDownUntilTheCountsFit) {
  model(30000.0, 0.3);
  TSL2591_Init();
  // One call steps the gain down by one at most, from medium to low here; the next call then
  // measures at low gain from the start.
  TSL2591_Read_Lux();  // saturated at medium gain
  EXPECT_EQ(TSL2591_Gain, LOW_AGAIN);
  EXPECT_NEAR(TSL2591_Read_Lux(), 30000.0, 30000.0 * 0.01);
}

TEST_F(Tsl2591Driver, LightBeyondLowGainPrintsTheOverflowText) {
  model(150000.0, 0.3);
  TSL2591_Init();
  // Steps from medium to low gain first, since the overflow text belongs to saturation with no
  // lower gain left.
  TSL2591_Read_Lux();
  uint16_t lux = 1;
  EXPECT_EQ(test::captured_stdout([&] { lux = TSL2591_Read_Lux(); }), "Numerical overflow!/r/n");
  EXPECT_EQ(lux, 0);
}

}  // namespace
