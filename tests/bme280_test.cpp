// The BME280 driver against pinned register bytes: set-up transfers, trimming parameters and the
// double-precision compensation, through the fixed entry points and through the pure cores.
#include <gtest/gtest.h>

#include <bit>

#include "BME280.h"
#include "BME280_Compensation.h"
#include "pinned_chip.h"

namespace {

// Runs the BME280 driver against registers holding fixed bytes and checks results against exact
// values. The fixture's tests go through BME280_Init and BME280_value, then look at the driver's
// globals (digT, digP, digH, t_fine, pres_raw) and at the bus trace. Trimming bytes have to be
// pinned before BME280_Init, which reads them, and BME280_value needs the coefficients that leaves
// behind. Later tests call the compensation on globals they set themselves, or the cores on plain
// bytes and structs. The board pointer is initialised from pinned_, so pinned_ must stay declared
// first.
class Bme280Driver : public testing::Test {
 protected:
  test::PinnedChip& chip() { return pinned_; }
  void pin_typical_calibration() { test::pin_bme280_calibration(pinned_); }
  test::PinnedChip pinned_{BME280_ADDRESS};
  sim::Board* board = &pinned_.board();
};

// Humidity control (0xF2) has to be written before 0xF4, because the chip applies it only with the
// next write there. The 32 single-byte reads are 24 from 0x88, then 0xA1, then 7 from 0xE1; each
// returns 00 as no trimming is pinned here.
TEST_F(Bme280Driver, InitWritesTheConfigurationThenReadsThe32TrimmingBytes) {
  BME280_Init();
  std::vector<std::string> expected = {"0x76 w f2 01", "0x76 w f4 27", "0x76 w f5 a0"};
  std::vector<int> registers;
  for (int reg = 0x88; reg <= 0x9F; ++reg) registers.push_back(reg);
  registers.push_back(0xA1);
  for (int reg = 0xE1; reg <= 0xE7; ++reg) registers.push_back(reg);
  for (int reg : registers) {
    char text[32];
    std::snprintf(text, sizeof text, "0x76 w %02x r 00", reg);
    expected.push_back(text);
  }
  EXPECT_EQ(board->trace().transfers(), expected);
}

TEST_F(Bme280Driver, TypicalTrimmingBytesGiveTheTypicalCoefficients) {
  pin_typical_calibration();
  BME280_Init();
  EXPECT_EQ(std::vector<int32_t>(digT, digT + 3), (std::vector<int32_t>{27504, 26435, -1000}));
  EXPECT_EQ(std::vector<int32_t>(digP, digP + 9),
            (std::vector<int32_t>{36477, -10685, 3024, 2855, 140, -7, 15500, -14600, 6000}));
  EXPECT_EQ(std::vector<int32_t>(digH, digH + 6), (std::vector<int32_t>{75, 362, 0, 313, 50, 30}));
}

// One element of the driver's coefficient arrays and the bytes that decide it, stored from
// register first upwards. The pointer refers to a driver global, so it is read only after
// BME280_Init has run.
struct SignCase {
  const char* name;
  uint8_t first;
  std::vector<uint8_t> bytes;
  int32_t* element;
  int32_t expected;
};

// GoogleTest finds this by its name and prints the case's name instead of the struct's raw bytes.
void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

// Bme280Driver already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Bme280Signs : public Bme280Driver, public testing::WithParamInterface<SignCase> {};

TEST_P(Bme280Signs, WordsAndNibblesGetTheirSignedReading) {
  uint8_t reg = GetParam().first;
  for (uint8_t byte : GetParam().bytes) chip().set(reg++, {byte});
  BME280_Init();
  EXPECT_EQ(*GetParam().element, GetParam().expected);
}

// H4 and H5 share register 0xE5. With 0x14, 0x2A, 0x03, H4 is 0x14 << 4 plus the low nibble 0xA,
// 330, and H5 is 0x03 << 4 plus the high nibble 2, 50. In H4Negative the 12 bits are 0xFFE, hence
// -2; in H5Negative they are 0xFF2, hence -14.
INSTANTIATE_TEST_SUITE_P(
    Elements, Bme280Signs,
    testing::Values(SignCase{"T2Minimum", 0x8A, {0x00, 0x80}, &digT[1], -32768},
                    SignCase{"T2MinusOne", 0x8A, {0xFF, 0xFF}, &digT[1], -1},
                    SignCase{"T2Maximum", 0x8A, {0xFF, 0x7F}, &digT[1], 32767},
                    SignCase{"T1Unsigned", 0x88, {0xFF, 0xFF}, &digT[0], 65535},
                    SignCase{"P1Unsigned", 0x8E, {0xFF, 0xFF}, &digP[0], 65535},
                    SignCase{"P9Signed", 0x9E, {0x00, 0x80}, &digP[8], -32768},
                    SignCase{"H2Signed", 0xE1, {0xFE, 0xFF}, &digH[1], -2},
                    SignCase{"H4Nibbles", 0xE4, {0x14, 0x2A, 0x03}, &digH[3], 330},
                    SignCase{"H5Nibbles", 0xE4, {0x14, 0x2A, 0x03}, &digH[4], 50},
                    // The datasheet's dig_H4 and dig_H5 are signed 12-bit, dig_H6 signed 8-bit.
                    SignCase{"H4Negative", 0xE4, {0xFF, 0x0E}, &digH[3], -2},
                    SignCase{"H5Negative", 0xE5, {0x20, 0xFF}, &digH[4], -14},
                    SignCase{"H6Negative", 0xE7, {0xFF}, &digH[5], -1},
                    SignCase{"H1Unsigned", 0xA1, {0xFF}, &digH[0], 255},
                    SignCase{"H3Unsigned", 0xE3, {0xFF}, &digH[2], 255}),
    [](const auto& info) { return std::string(info.param.name); });

// 0xA0 and 0xE8 each sit one past a trimming block. If either byte slipped into the coefficients,
// digH[0] could become 255 or digH[5] -1.
TEST_F(Bme280Driver, RegistersOutsideTheTrimmingBlocksPlayNoPart) {
  pin_typical_calibration();
  chip().set(0xA0, {0xFF});
  chip().set(0xE8, {0xFF});
  BME280_Init();
  EXPECT_EQ(digP[8], 6000);
  EXPECT_EQ(digH[0], 75);
  EXPECT_EQ(digH[5], 30);
}

TEST_F(Bme280Driver, InitTwiceGivesTheSameCoefficients) {
  pin_typical_calibration();
  BME280_Init();
  const std::vector<int32_t> once(digP, digP + 9);
  BME280_Init();
  EXPECT_EQ(std::vector<int32_t>(digP, digP + 9), once);
}

TEST_F(Bme280Driver, CompensatesTheDatasheetExample) {
  pin_typical_calibration();
  BME280_Init();
  chip().set(BME280_PRESS_MSB, {0x65, 0x5A, 0xC0, 0x7E, 0xED, 0x00, 0x75, 0x30});
  // Drops the transfers of BME280_Init, so the comparison below sees only the eight data reads,
  // one register at a time in ascending order.
  board->trace().clear();
  BME280_value();
  EXPECT_EQ(t_fine, 128422);
  // The temperature is t_fine / 5120: 128422 / 5120 = 25.082421875 exactly.
  EXPECT_DOUBLE_EQ(pres_raw[1], 25.082421875);
  EXPECT_NEAR(pres_raw[0], 1006.532581, 5e-7);
  EXPECT_NEAR(pres_raw[2], 55.000713, 5e-7);
  std::vector<std::string> expected;
  for (int reg = 0xF7; reg <= 0xFE; ++reg) {
    char text[32];
    std::snprintf(text, sizeof text, "0x76 w %02x r %02x", reg,
                  chip().value(static_cast<uint8_t>(reg)));
    expected.push_back(text);
  }
  EXPECT_EQ(board->trace().transfers(), expected);
}

TEST(Bme280Compensation, ZeroCalibrationGivesZeros) {
  test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  // compensate_T replaces this value, so the pressure and humidity calls below run on the t_fine
  // it stores.
  t_fine = 12345;
  EXPECT_EQ(compensate_T(519888), 0.0);
  EXPECT_EQ(compensate_P(415148), 0.0);  // dig_P1 = 0 makes the divisor zero
  EXPECT_EQ(compensate_H(30000), 0.0);
}

TEST(Bme280Compensation, FineTemperatureTruncatesTowardZero) {
  // a = (raw/16384 - T1/1024) * T2 with T2 = 1 and raw - 16*T1 = -1.7 * 16384
  digT[0] = 0;
  digT[1] = 1;
  digT[2] = 0;
  compensate_T(-27853);  // a = -1.70001...
  EXPECT_EQ(t_fine, -1);
  // The result comes from the truncated t_fine, not from -1.7; rounding down would have stored -2.
  EXPECT_DOUBLE_EQ(compensate_T(-27853), -1 / 5120.0);
}

// 76800 is 15 °C in t_fine units and is a case of its own: the same raw 30000 gives 0 there and a
// positive humidity one count higher. The last two calls, still at 76801, reach the clamps at 100
// and 0.
TEST(Bme280Compensation, HumidityAtTheReferenceFineTemperatureIsZeroAndIsClamped) {
  const int32_t typical[6] = {75, 362, 0, 313, 50, 30};
  std::copy(typical, typical + 6, digH);
  t_fine = 76800;
  EXPECT_EQ(compensate_H(30000), 0.0);
  t_fine = 76801;
  EXPECT_GT(compensate_H(30000), 0.0);
  EXPECT_EQ(compensate_H(65535), 100.0);
  EXPECT_EQ(compensate_H(0), 0.0);
}

// The cores: the same datasheet example as bytes and trimming, with no bus and no globals.
constexpr BME280_Calibration kTypical = {
    {27504, 26435, -1000},
    {36477, -10685, 3024, 2855, 140, -7, 15500, -14600, 6000},
    {75, 362, 0, 313, 50, 30}};

TEST(Bme280Cores, FrameBytesGiveTheTwentyAndSixteenBitRawValues) {
  const uint8_t frame[BME280_FRAME_BYTES] = {0x65, 0x5A, 0xC0, 0x7E, 0xED, 0x00, 0x75, 0x30};
  // Pressure is 0x65 << 12 | 0x5A << 4 | 0xC0 >> 4 = 413696 + 1440 + 12 = 415148.
  const BME280_Raw raw = BME280_Parse_Frame(frame);
  EXPECT_EQ(raw.pressure, 415148);
  EXPECT_EQ(raw.temperature, 519888);
  EXPECT_EQ(raw.humidity, 30000);
  // The xlsb's low nibble is not part of the 20-bit value.
  const uint8_t full[BME280_FRAME_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(BME280_Parse_Frame(full).pressure, 0xFFFFF);
  EXPECT_EQ(BME280_Parse_Frame(full).humidity, 0xFFFF);
}

TEST(Bme280Cores, TrimmingBytesInReadOrderGiveTheTypicalCoefficients) {
  test::PinnedChip pinned(BME280_ADDRESS);
  test::pin_bme280_calibration(pinned);
  uint8_t calib[BME280_CALIB_BYTES];
  // The parser goes by position, not register address: 0 to 23 hold 0x88 to 0x9F, 24 holds 0xA1,
  // and 25 to 31 hold 0xE1 to 0xE7, the order in which BME280_Init reads them.
  int position = 0;
  for (int reg = 0x88; reg <= 0x9F; ++reg) calib[position++] = pinned.value(static_cast<uint8_t>(reg));
  calib[position++] = pinned.value(0xA1);
  for (int reg = 0xE1; reg <= 0xE7; ++reg) calib[position++] = pinned.value(static_cast<uint8_t>(reg));
  const BME280_Calibration c = BME280_Parse_Calibration(calib);
  EXPECT_EQ(std::vector<int32_t>(c.T, c.T + 3), std::vector<int32_t>(kTypical.T, kTypical.T + 3));
  EXPECT_EQ(std::vector<int32_t>(c.P, c.P + 9), std::vector<int32_t>(kTypical.P, kTypical.P + 9));
  EXPECT_EQ(std::vector<int32_t>(c.H, c.H + 6), std::vector<int32_t>(kTypical.H, kTypical.H + 6));
}

// Temperature must be computed first, since pressure and humidity take its fine value as an
// argument rather than from t_fine.
TEST(Bme280Cores, TemperatureHandsItsFineTemperatureOut) {
  const BME280_Raw raw = {415148, 519888, 30000};
  int32_t fine = 0;
  EXPECT_DOUBLE_EQ(BME280_Compensate_Temperature(&raw, &kTypical, &fine), 25.082421875);
  EXPECT_EQ(fine, 128422);
  EXPECT_NEAR(BME280_Compensate_Pressure(&raw, &kTypical, fine), 1006.532581, 5e-7);
  EXPECT_NEAR(BME280_Compensate_Humidity(&raw, &kTypical, fine), 55.000713, 5e-7);
  EXPECT_EQ(BME280_Compensate_Humidity(&raw, &kTypical, 76800), 0.0);
}

// An arbitrary raw pressure at an arbitrary fine temperature, to the last bit.
TEST(Bme280Cores, PressureOfAnArbitraryRawValueHasExactlyTheseBits) {
  const BME280_Raw raw = {415149, 519889, 0};
  int32_t fine = 0;
  BME280_Compensate_Temperature(&raw, &kTypical, &fine);
  // Pressure depends on this value, so a mismatch stops the test before the bits are compared.
  ASSERT_EQ(fine, 128423);
  const double pressure = BME280_Compensate_Pressure(&raw, &kTypical, fine);
  // Comparing bits catches even a reordering of the floating-point operations that changes only
  // the last place, which the 5e-7 tolerance used elsewhere would let through.
  EXPECT_EQ(std::bit_cast<uint64_t>(pressure), 0x408f743fceb53b0aull) << pressure;
}

}  // namespace
