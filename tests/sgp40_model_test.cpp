// The SGP40 model against its datasheet, on the bus itself: command words, CRC-8 of every word,
// execution times, and a raw signal that follows the scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <variant>

#include "chips/sgp40.h"
#include "virtual_board.h"

namespace {

using sim::Message;
using sim::Sgp40;

constexpr int kAddress = 0x59;

// The measure-raw frame with both parameter words and their CRCs.
std::vector<uint8_t> measure_frame(uint16_t humidity, uint16_t temperature) {
  return {0x26, 0x0F, static_cast<uint8_t>(humidity >> 8), static_cast<uint8_t>(humidity),
          Sgp40::crc(humidity), static_cast<uint8_t>(temperature >> 8),
          static_cast<uint8_t>(temperature), Sgp40::crc(temperature)};
}

class Sgp40Model : public testing::Test {
 protected:
  void install(const sim::Settings& settings) {
    board = &test::install_virtual_board(settings, sim::Population::Empty);
    board->bus().attach(kAddress, std::make_unique<Sgp40>(board->chip_context()));
    // The air that the default compensation describes, at the model's reference concentration:
    // the raw signal reads its baseline, 30000 ticks.
    set_air(100.0, 50.0, 25.0);
  }
  void SetUp() override { install(test::virtual_settings()); }

  bool write(std::vector<uint8_t> bytes) {
    std::vector<Message> messages{Message::write(std::move(bytes))};
    return board->bus().transfer(kAddress, messages);
  }
  // Bytes read straight after the address, or nullopt when the chip does not acknowledge.
  std::optional<std::vector<uint8_t>> read(size_t length = 3) {
    std::vector<Message> messages{Message::read(length)};
    if (!board->bus().transfer(kAddress, messages)) return std::nullopt;
    return messages[0].bytes;
  }
  void wait_ms(int64_t ms) { board->clock().advance_to_ns(board->clock().now_ns() + ms * 1000000); }
  uint16_t measure(uint16_t humidity, uint16_t temperature) {
    EXPECT_TRUE(write(measure_frame(humidity, temperature)));
    wait_ms(30);
    const auto answer = read();
    if (!answer) {
      ADD_FAILURE() << "no answer to measure-raw";
      return 0;
    }
    return static_cast<uint16_t>((*answer)[0] << 8 | (*answer)[1]);
  }
  void set_air(double voc_ppb, double humidity_pct, double temperature_c) {
    auto air = sim::still_conditions();
    air.voc_ppb = voc_ppb;
    air.humidity_pct = humidity_pct;
    air.temperature_c = temperature_c;
    board->set_scene(std::make_unique<sim::FixedScene>(air));
  }
  sim::Board* board = nullptr;
};

// The datasheet's checksum example and its two default compensation words.
TEST(Sgp40Crc, MatchesTheDatasheetExamples) {
  EXPECT_EQ(Sgp40::crc(0xBEEF), 0x92);
  EXPECT_EQ(Sgp40::crc(0x8000), 0xA2);
  EXPECT_EQ(Sgp40::crc(0x6666), 0x93);
}

struct QueryCase {
  const char* name;
  std::vector<uint8_t> command;
  int64_t execution_ms;
  std::vector<uint8_t> answer;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class Sgp40Queries : public Sgp40Model, public testing::WithParamInterface<QueryCase> {};

TEST_P(Sgp40Queries, AnswerWithCrcOnlyOnceTheCommandHasRun) {
  ASSERT_TRUE(write(GetParam().command));
  wait_ms(GetParam().execution_ms - 1);
  EXPECT_EQ(read(), std::nullopt) << "still executing";
  wait_ms(1);
  EXPECT_EQ(read(), GetParam().answer);
  EXPECT_EQ(read(), std::nullopt) << "an answer is read once";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Sgp40Queries,
    testing::Values(QueryCase{"FeatureSet", {0x20, 0x2F}, 10, {0x32, 0x20, Sgp40::crc(0x3220)}},
                    QueryCase{"SelfTest", {0x28, 0x0E}, 320, {0xD4, 0x00, Sgp40::crc(0xD400)}},
                    QueryCase{"MeasureRaw", measure_frame(0x8000, 0x6666), 30,
                              {0x75, 0x30, Sgp40::crc(0x7530)}}),
    [](const auto& info) { return info.param.name; });

// ENVMON_SIM_FAULTS=0x59:defective on the standard board.
TEST_F(Sgp40Model, DefectiveFaultFailsTheSelfTestAndNothingElse) {
  const auto parsed = sim::parse_settings([](const char* name) -> const char* {
    return std::string_view(name) == "ENVMON_SIM_FAULTS" ? "0x59:defective" : nullptr;
  });
  ASSERT_TRUE(std::holds_alternative<sim::Settings>(parsed)) << std::get<std::string>(parsed);
  auto settings = std::get<sim::Settings>(parsed);
  settings.clock = sim::Clock::Kind::Virtual;
  board = &test::install_virtual_board(settings, sim::Population::Standard);
  set_air(100.0, 50.0, 25.0);
  ASSERT_TRUE(write({0x28, 0x0E}));
  wait_ms(320);
  EXPECT_EQ(read(), (std::vector<uint8_t>{0x4B, 0x00, Sgp40::crc(0x4B00)}));
  EXPECT_EQ(measure(0x8000, 0x6666), 30000);
}

TEST_F(Sgp40Model, WrongParameterCrcIsNotAcknowledgedAndNothingIsMeasured) {
  for (const size_t crc_byte : {size_t{4}, size_t{7}}) {
    auto frame = measure_frame(0x8000, 0x6666);
    frame[crc_byte] ^= 0x01;
    EXPECT_FALSE(write(frame)) << "CRC byte " << crc_byte;
    wait_ms(30);
    EXPECT_EQ(read(), std::nullopt) << "CRC byte " << crc_byte;
  }
}

// Ticks span the whole 16 bits for both ranges, so every word is in range; the full-scale words
// are the ends of the ranges: air at either end, compensated by those words, reads the baseline.
TEST_F(Sgp40Model, FullScaleWordsAreAcceptedAsTheEndsOfTheRanges) {
  set_air(100.0, 100.0, 130.0);
  EXPECT_EQ(measure(0xFFFF, 0xFFFF), 30000);
  set_air(100.0, 0.0, -45.0);
  EXPECT_EQ(measure(0x0000, 0x0000), 30000);
}

TEST_F(Sgp40Model, SerialNumberIsThreeWordsEachWithItsCrc) {
  const uint64_t serial = Sgp40(board->chip_context()).serial_number();
  ASSERT_TRUE(write({0x36, 0x82}));
  EXPECT_EQ(read(9), std::nullopt) << "still executing";
  wait_ms(1);
  const auto answer = read(9);
  ASSERT_TRUE(answer);
  std::vector<uint8_t> expected;
  for (const int shift : {32, 16, 0}) {
    const auto word = static_cast<uint16_t>(serial >> shift);
    expected.insert(expected.end(),
                    {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), Sgp40::crc(word)});
  }
  EXPECT_EQ(*answer, expected);
  EXPECT_EQ(read(9), std::nullopt) << "an answer is read once";
}

TEST(Sgp40Serial, EachSeedIsAnotherPartWithA48BitNumber) {
  const sim::Clock clock(sim::Clock::Kind::Virtual);
  const std::unique_ptr<sim::Scene> scene = std::make_unique<sim::FixedScene>(sim::still_conditions());
  std::vector<uint64_t> serials;
  for (const uint64_t seed : {0, 1, 2, 3}) {
    serials.push_back(Sgp40(sim::ChipContext(clock, scene, seed)).serial_number());
    EXPECT_LT(serials.back(), uint64_t{1} << 48) << "seed " << seed;
    EXPECT_EQ(Sgp40(sim::ChipContext(clock, scene, seed)).serial_number(), serials.back());
  }
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(std::adjacent_find(serials.begin(), serials.end()), serials.end());
}

TEST_F(Sgp40Model, UnknownCommandIsNotAcknowledgedAndNothingAnswers) {
  EXPECT_FALSE(write({0x12, 0x34}));
  EXPECT_EQ(read(), std::nullopt);
}

TEST_F(Sgp40Model, HeaterOffLeavesNothingToRead) {
  ASSERT_TRUE(write({0x20, 0x2F}));
  wait_ms(10);
  ASSERT_TRUE(write({0x36, 0x15}));
  EXPECT_EQ(read(), std::nullopt);
}

TEST_F(Sgp40Model, WritesAreRefusedWhileACommandRuns) {
  ASSERT_TRUE(write({0x28, 0x0E}));
  wait_ms(100);
  EXPECT_FALSE(write({0x20, 0x2F}));
  wait_ms(220);
  EXPECT_EQ(read(), (std::vector<uint8_t>{0xD4, 0x00, Sgp40::crc(0xD400)}));
}

// What an SMBus block read puts on the bus: the register byte, a repeated start, the read.
TEST_F(Sgp40Model, ASingleByteBeforeTheReadIsNoCommand) {
  ASSERT_TRUE(write({0x20, 0x2F}));
  wait_ms(10);
  std::vector<Message> messages{Message::write({0x00}), Message::read(3)};
  ASSERT_TRUE(board->bus().transfer(kAddress, messages));
  EXPECT_EQ(messages[1].bytes, (std::vector<uint8_t>{0x32, 0x20, Sgp40::crc(0x3220)}));
}

TEST_F(Sgp40Model, RawSignalFallsAsVolatileCompoundsRise) {
  const uint16_t clean = measure(0x8000, 0x6666);
  set_air(1000.0, 50.0, 25.0);
  const uint16_t polluted = measure(0x8000, 0x6666);
  EXPECT_LT(polluted, clean - 1000);
}

// On-chip compensation: with the air's own humidity and temperature, water vapour drops out;
// with the defaults, damper air than 50 %RH at 25 degrees C reads as more gas.
TEST_F(Sgp40Model, CompensationRemovesTheHumidityOfTheAir) {
  const uint16_t reference = measure(0x8000, 0x6666);
  set_air(100.0, 80.0, 30.0);
  const auto rh = static_cast<uint16_t>(80 * 65535 / 100);
  const auto t = static_cast<uint16_t>((30 + 45) * 65535 / 175);
  EXPECT_NEAR(measure(rh, t), reference, 2);
  EXPECT_LT(measure(0x8000, 0x6666), reference - 500);
}

TEST_F(Sgp40Model, RawSignalStaysWithinItsSixteenBits) {
  set_air(1e30, 100.0, 130.0);
  EXPECT_EQ(measure(0x0000, 0x0000), 0);
  set_air(0.0, 0.0, -45.0);
  EXPECT_EQ(measure(0xFFFF, 0xFFFF), 65535);
}

}  // namespace

namespace {

// ENVMON_SIM_FAULTS=0x59:crc/3: every third answer, whatever its command, has its first word's CRC
// wrong; the word itself and the answers between are as ever.
TEST_F(Sgp40Model, EveryNthAnswerCarriesAWrongCrc) {
  auto chip = std::make_unique<Sgp40>(board->chip_context());
  chip->set_bad_crc_every(3);
  board->bus().attach(kAddress, std::move(chip));
  for (int answer = 1; answer <= 6; ++answer) {
    ASSERT_TRUE(write(measure_frame(0x8000, 0x6666)));
    wait_ms(30);
    const auto bytes = read();
    ASSERT_TRUE(bytes);
    const auto word = static_cast<uint16_t>((*bytes)[0] << 8 | (*bytes)[1]);
    EXPECT_EQ(word, 30000) << answer;
    EXPECT_EQ((*bytes)[2] == Sgp40::crc(word), answer % 3 != 0) << answer;
  }
}

TEST_F(Sgp40Model, AnotherPartAnswersItsOwnFeatureSet) {
  auto chip = std::make_unique<Sgp40>(board->chip_context());
  chip->set_identity(0x3240);
  board->bus().attach(kAddress, std::move(chip));
  ASSERT_TRUE(write({0x20, 0x2F}));
  wait_ms(10);
  EXPECT_EQ(read(), (std::vector<uint8_t>{0x32, 0x40, Sgp40::crc(0x3240)}));
}

}  // namespace
