// The SGP40 driver: CRC-8 and its table, the measure frames, the start-up queries and their
// messages, and the exact transfers and waits, against the chip model or scripted answers.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "DEV_Config.h"
#include "SGP40.h"
#include "chips/sgp40.h"
#include "fixture_files.h"
#include "virtual_board.h"

namespace {

constexpr int kAddress = 0x59;

// The CRC-8 by its definition: polynomial 0x31, initial value 0xFF, one bit at a time.
uint8_t bitwise_crc(std::initializer_list<uint8_t> bytes) {
  uint8_t c = 0xFF;
  for (const uint8_t byte : bytes) {
    c ^= byte;
    // The top bit is tested before the shift pushes it out, and the cast drops the ninth bit: 0x80
    // becomes 0x100 ^ 0x31 = 0x131, kept as 0x31.
    for (int bit = 0; bit < 8; ++bit) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x31 : c << 1);
  }
  return c;
}

// An entry is the register after eight shifts starting from the index itself, without the initial
// 0xFF. Entry 1 shifts seven times to 0x80, and the eighth shift turns that into 0x31.
TEST(Sgp40Crc, TableIsTheBitwiseRegisterOfEveryByte) {
  for (int i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x31 : c << 1);
    ASSERT_EQ(CRC_TABLE[i], c) << "entry " << i;
  }
  EXPECT_EQ(std::vector<uint8_t>(CRC_TABLE.begin(), CRC_TABLE.begin() + 8),
            (std::vector<uint8_t>{0x00, 0x31, 0x62, 0x53, 0xC4, 0xF5, 0xA6, 0x97}));
}

TEST(Sgp40Crc, EveryWordMatchesTheBitwiseCrc) {
  // The counter is an int because a uint16_t would wrap from 0xFFFF to 0 and the loop would never
  // end.
  for (int word = 0; word <= 0xFFFF; ++word) {
    const auto msb = static_cast<uint8_t>(word >> 8), lsb = static_cast<uint8_t>(word);
    ASSERT_EQ(crc_value(msb, lsb), bitwise_crc({msb, lsb})) << "word " << word;
  }
}

TEST(Sgp40Crc, KnownWords) {
  EXPECT_EQ(crc_value(0xBE, 0xEF), 0x92);
  // Two zero bytes do not give a zero checksum, because the register starts at 0xFF.
  EXPECT_EQ(crc_value(0x00, 0x00), 0x81);
  // The two CRCs of the default frame.
  EXPECT_EQ(crc_value(0x80, 0x00), WITHOUT_HUM_COMP[4]);
  EXPECT_EQ(crc_value(0x66, 0x66), WITHOUT_HUM_COMP[7]);
  EXPECT_EQ(WITHOUT_HUM_COMP[4], 0xA2);
  EXPECT_EQ(WITHOUT_HUM_COMP[7], 0x93);
}

TEST(Sgp40Frame, TheDefaultFrameIsTheTypedFrameOfFiftyPercentAndTwentyFiveDegrees) {
  const SGP40_Measure_Frame frame = SGP40_Measure_Frame_Of(0x8000, 0x6666);
  uint8_t bytes[SGP40_FRAME_BYTES];
  SGP40_Frame_Bytes(&frame, bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
            std::vector<uint8_t>(WITHOUT_HUM_COMP, WITHOUT_HUM_COMP + 8));
  EXPECT_EQ(frame.humidity.crc, 0xA2);
  EXPECT_EQ(frame.temperature.crc, 0x93);
  // 50 * 65535 / 100 is 32767.5 and this function drops the fraction, so it gives one tick less
  // than the 0x8000 of the default frame. That is why the frame above is built from the words and
  // not from these functions.
  EXPECT_EQ(SGP40_Humidity_Ticks(50), 0x7FFF);
  // (25 + 45) * 65535 / 175 is exactly 26214, so there is no fraction to lose here.
  EXPECT_EQ(SGP40_Temperature_Ticks(25), 0x6666);
  const uint8_t answer[SGP40_ANSWER_BYTES] = {0x75, 0x30, 0x08};
  EXPECT_EQ(SGP40_Answer_Word(answer), 30000);
}

// Answers each read with the next scripted word and its CRC; accepts every write.
class ScriptedSgp40 : public sim::I2cDevice {
 public:
  explicit ScriptedSgp40(std::deque<uint16_t> words) : words_(std::move(words)) {}
  // Writes are passed over without using up a word, so a register write followed by a read in one
  // transfer takes just one. A read after the last word fails the transfer.
  bool transfer(std::span<sim::Message> messages) override {
    for (auto& message : messages) {
      if (message.kind != sim::Message::Kind::Read) continue;
      if (words_.empty()) return false;
      const uint16_t word = words_.front();
      words_.pop_front();
      // The checksum always fits the word, so a start-up case can fail only through the word's
      // value.
      message.bytes = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word),
                       sim::Sgp40::crc(word)};
    }
    return true;
  }

 private:
  // Taken from the front, so the words must be queued in the order in which SGP40_init asks:
  // feature set, then self test.
  std::deque<uint16_t> words_;
};

struct StartUpCase {
  const char* name;
  uint16_t feature_set;
  uint16_t self_test;
  std::string printed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

class Sgp40StartUp : public testing::TestWithParam<StartUpCase> {};

TEST_P(Sgp40StartUp, PrintsAMessageWithoutLineEndForEachWrongAnswer) {
  auto& board = test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  board.bus().attach(kAddress, std::make_unique<ScriptedSgp40>(
                                   std::deque<uint16_t>{GetParam().feature_set, GetParam().self_test}));
  // The whole output is compared, so extra text fails too. BothWrong shows that the first wrong
  // answer does not stop the second query.
  EXPECT_EQ(test::captured_stdout([] { SGP40_init(); }), GetParam().printed);
}

// The right answers are 0x3220 and 0xD400. 0x3221 is wrong in its lowest bit alone, and a wrong
// feature set prints the same text as a failed self test.
INSTANTIATE_TEST_SUITE_P(
    Answers, Sgp40StartUp,
    testing::Values(StartUpCase{"BothRight", 0x3220, 0xD400, ""},
                    StartUpCase{"WrongFeatureSet", 0x3221, 0xD400, "Self test failed"},
                    StartUpCase{"SelfTestFailed", 0x3220, 0x4B00, "Self test failed"},
                    StartUpCase{"BothWrong", 0x0000, 0x4B00, "Self test failedSelf test failed"}),
    [](const auto& info) { return info.param.name; });

TEST(Sgp40Driver, InitQueriesTheModelAndWaitsForEachAnswer) {
  auto& board = test::install_virtual_board();
  EXPECT_EQ(test::captured_stdout([] { SGP40_init(); }), "");
  // Address 89 is 0x59 in decimal. The 320 ms sleep is exactly the model's self-test time; a
  // shorter one would find the chip still busy and get no answer.
  const std::vector<std::string> expected = {
      "lgI2cOpen bus=1 addr=89 flags=0", "0x59 w 20 2f", "lguSleep 0.250000", "0x59 w 00 r 32 20 6c",
      "0x59 w 28 0e",                    "lguSleep 0.320000", "0x59 w 00 r d4 00 c6"};
  EXPECT_EQ(board.trace().compact(), expected);
}

// ENVMON_SIM_FAULTS=0x59:defective: the feature set is right, the self test is not.
TEST(Sgp40Driver, DefectiveChipFailsTheSelfTest) {
  auto settings = test::virtual_settings();
  settings.device_faults = {{kAddress, sim::DeviceFault::Kind::Defective, 0}};
  test::install_virtual_board(settings);
  EXPECT_EQ(test::captured_stdout([] { SGP40_init(); }), "Self test failed");
}

TEST(Sgp40Driver, ValueSendsTheDefaultFrameWaitsAndStoresTheAnswer) {
  auto& board = test::install_virtual_board();
  auto air = sim::still_conditions();
  air.voc_ppb = 100.0;
  air.humidity_pct = 50.0;
  air.temperature_c = 25.0;
  board.set_scene(std::make_unique<sim::FixedScene>(air));
  SGP40_value();
  // The model's baseline: reference air, compensated by the defaults that describe it.
  EXPECT_EQ(gas, 30000);
  const std::vector<std::string> expected = {"lgI2cOpen bus=1 addr=89 flags=0",
                                             "0x59 w 26 0f 80 00 a2 66 66 93", "lguSleep 0.250000",
                                             "0x59 w 00 r 75 30 08"};
  EXPECT_EQ(board.trace().compact(), expected);
}

TEST(Sgp40Driver, GasFollowsTheVolatileCompoundsOfTheScene) {
  auto& board = test::install_virtual_board();
  auto air = sim::still_conditions();
  // Starts at the top of the range so that the first reading has something to fall below; after
  // that each reading must be strictly lower than the one before.
  uint16_t previous = 0xFFFF;
  for (const double ppb : {50.0, 200.0, 800.0}) {
    air.voc_ppb = ppb;
    board.set_scene(std::make_unique<sim::FixedScene>(air));
    SGP40_value();
    EXPECT_LT(gas, previous) << ppb << " ppb";
    previous = gas;
  }
}

TEST(Sgp40Driver, FailedReadYieldsZeroNotTheLastAnswer) {
  auto& board = test::install_virtual_board();
  SGP40_value();
  // The zero expected below proves something only if a good reading was stored first.
  ASSERT_NE(gas, 0);
  board.bus().add_fault({kAddress, sim::DeviceFault::Kind::Absent, 0});
  SGP40_value();
  EXPECT_EQ(gas, 0);
}

// Answers every read with the same bytes; accepts every write.
class FixedAnswerSgp40 : public sim::I2cDevice {
 public:
  // The bytes are sent as given, so unlike the scripted device this one can carry a wrong
  // checksum.
  explicit FixedAnswerSgp40(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool transfer(std::span<sim::Message> messages) override {
    for (auto& message : messages)
      if (message.kind == sim::Message::Kind::Read) message.bytes = bytes_;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Put into the output variable before a read that must fail, to show that a failure leaves the
// caller's value alone.
constexpr uint64_t kUntouched = 0xDEAD;

struct SerialCase {
  const char* name;
  std::vector<uint8_t> answer;
  // Empty when the read must be refused.
  std::optional<uint64_t> serial;
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

class Sgp40Serial : public testing::TestWithParam<SerialCase> {};

TEST_P(Sgp40Serial, ThreeWordsEachCheckedByItsCrc) {
  auto& board = test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  board.bus().attach(kAddress, std::make_unique<FixedAnswerSgp40>(GetParam().answer));
  uint64_t serial = kUntouched;
  EXPECT_EQ(SGP40_Read_Serial(&serial), GetParam().serial.has_value());
  EXPECT_EQ(serial, GetParam().serial.value_or(kUntouched));
}

// The first word is the most significant: 0x1234, 0x5678 and 0x9ABC make 0x123456789ABC. The
// bad-checksum cases each flip the lowest bit of one CRC byte. An idle bus reads as all ones,
// which is refused because the CRC of 0xFFFF is 0xAC, not 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Answers, Sgp40Serial,
    testing::Values(
        SerialCase{"Good", {0x12, 0x34, 0x37, 0x56, 0x78, 0x7D, 0x9A, 0xBC, 0xE0}, 0x123456789ABC},
        SerialCase{"BadFirstCrc", {0x12, 0x34, 0x36, 0x56, 0x78, 0x7D, 0x9A, 0xBC, 0xE0}, {}},
        SerialCase{"BadSecondCrc", {0x12, 0x34, 0x37, 0x56, 0x78, 0x7C, 0x9A, 0xBC, 0xE0}, {}},
        SerialCase{"BadThirdCrc", {0x12, 0x34, 0x37, 0x56, 0x78, 0x7D, 0x9A, 0xBC, 0xE1}, {}},
        // A word changed on the way, its CRC as sent.
        SerialCase{"BadWord", {0x12, 0x34, 0x37, 0x56, 0x79, 0x7D, 0x9A, 0xBC, 0xE0}, {}},
        SerialCase{"IdleBus", std::vector<uint8_t>(9, 0xFF), {}}),
    [](const auto& info) { return info.param.name; });

TEST(Sgp40Driver, SerialIsReadFromTheChipOnceItIsReady) {
  auto& board = test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  auto chip = std::make_unique<sim::Sgp40>(board.chip_context());
  // Read before the move, which leaves the pointer empty.
  const uint64_t expected = chip->serial_number();
  board.bus().attach(kAddress, std::move(chip));
  uint64_t serial = 0;
  ASSERT_TRUE(SGP40_Read_Serial(&serial));
  EXPECT_EQ(serial, expected);
  const auto calls = board.trace().compact();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], "0x59 w 36 82");
  EXPECT_EQ(calls[2], "lguSleep 0.010000");
  // Only the start is compared; the bytes that follow are the serial already checked above.
  EXPECT_TRUE(calls[3].starts_with("0x59 w 00 r ")) << calls[3];
}

TEST(Sgp40Driver, AbsentChipGivesNoSerial) {
  test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  uint64_t serial = kUntouched;
  EXPECT_FALSE(SGP40_Read_Serial(&serial));
  EXPECT_EQ(serial, kUntouched);
}

// The fields follow measureRaw's argument order, temperature first, while the frame carries
// humidity first.
struct FrameCase {
  const char* name;
  uint8_t temperature;
  uint8_t humidity;
  std::string frame;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class Sgp40MeasureRaw : public testing::TestWithParam<FrameCase> {};

TEST_P(Sgp40MeasureRaw, SendsTheTicksWithTheirCrcsAndWaitsHalfASecond) {
  auto& board = test::install_virtual_board();
  DEV_I2C_Set_SlaveAddress(kAddress);
  // Cleared after the address is selected, so that just the write, the sleep and the read of
  // measureRaw are counted.
  board.trace().clear();
  const uint16_t answer = measureRaw(GetParam().temperature, GetParam().humidity);
  const auto calls = board.trace().compact();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "0x59 w " + GetParam().frame);
  EXPECT_EQ(calls[1], "lguSleep 0.500000");
  char read[32];
  std::snprintf(read, sizeof read, "0x59 w 00 r %02x %02x", answer >> 8, answer & 0xFF);
  // A prefix match, because the checksum byte after the word is left out of the expected text.
  EXPECT_TRUE(calls[2].starts_with(read)) << calls[2];
  char frame[32];
  std::snprintf(frame, sizeof frame, "%02x %02x %02x %02x %02x %02x %02x %02x", WITH_HUM_COMP[0],
                WITH_HUM_COMP[1], WITH_HUM_COMP[2], WITH_HUM_COMP[3], WITH_HUM_COMP[4],
                WITH_HUM_COMP[5], WITH_HUM_COMP[6], WITH_HUM_COMP[7]);
  EXPECT_EQ(frame, GetParam().frame) << "the frame keeps what was sent";
}

// Fractions are dropped here as well: 0 degrees is 45 * 65535 / 175 = 16851.86 ticks, sent as
// 16851, or 0x41D3.
INSTANTIATE_TEST_SUITE_P(
    Compensation, Sgp40MeasureRaw,
    testing::Values(
        // 50 % is 0x7FFF, one below the default frame's 0x8000.
        FrameCase{"Room", 25, 50, "26 0f 7f ff 8f 66 66 93"},
        FrameCase{"Lowest", 0, 0, "26 0f 00 00 81 41 d3 ab"},
        FrameCase{"Highest", 130, 100, "26 0f ff ff ac ff ff ac"},
        // 101 % is 66190 ticks; its low 16 bits are sent.
        FrameCase{"HumidityPastItsRange", 25, 101, "26 0f 02 8e 3d 66 66 93"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
