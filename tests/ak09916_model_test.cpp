// The AK09916 model against its datasheet, on its own at bus address 0x0C.
#include <gtest/gtest.h>

#include <lgpio.h>

#include "board.h"
#include "virtual_board.h"
#include "chips/ak09916.h"
#include "chips/ak09916_registers.h"

namespace {

using namespace sim::ak09916_registers;

class Ak09916Model : public testing::Test {
 protected:
  void SetUp() override { use_scene(sim::still_conditions()); }

  void use_scene(const sim::Conditions& conditions, const std::array<double, 3>& offset_ut = {},
                 const std::array<double, 6>& soft_iron = {1, 1, 1, 0, 0, 0}) {
    use_scene(std::make_unique<sim::FixedScene>(conditions), offset_ut, soft_iron);
  }
  void use_scene(std::unique_ptr<sim::Scene> scene, const std::array<double, 3>& offset_ut = {},
                 const std::array<double, 6>& soft_iron = {1, 1, 1, 0, 0, 0}) {
    board_ = &test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
    board_->set_scene(std::move(scene));
    auto chip = std::make_unique<sim::Ak09916>(board_->chip_context());
    chip->set_distortion(offset_ut, soft_iron);
    board_->bus().attach(0x0C, std::move(chip));
    handle_ = lgI2cOpen(1, 0x0C, 0);
  }
  int read(int reg) { return lgI2cReadByteData(handle_, reg); }
  void write(int reg, int value) { lgI2cWriteByteData(handle_, reg, value); }
  // Waits until `seconds` after the mode write at time `from`.
  void wait_until(double from, double seconds) {
    board_->clock().advance_to_ns(sim::seconds_to_ns(from + seconds));
  }
  // The axes, from a read of HXL on: through ST2, a whole data read, unless `to_st2` is false.
  std::array<int16_t, 3> data(bool to_st2 = true) {
    char bytes[8];
    lgI2cReadI2CBlockData(handle_, HXL, bytes, to_st2 ? ST2 - HXL + 1 : 6);
    std::array<int16_t, 3> axes;
    for (int axis = 0; axis < 3; ++axis)
      axes[axis] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * axis]) |
                                        static_cast<uint8_t>(bytes[2 * axis + 1]) << 8);
    return axes;
  }
  double now() const { return board_->clock().now(); }

  sim::Board* board_ = nullptr;
  int handle_ = -1;
};

TEST_F(Ak09916Model, IdentifiesItselfAndStartsPoweredDown) {
  EXPECT_EQ(read(WIA1), 0x48);
  EXPECT_EQ(read(WIA2), 0x09);
  EXPECT_EQ(read(CNTL2), 0x00);
  wait_until(now(), 1.0);
  EXPECT_EQ(read(ST1), 0x00);
}

TEST_F(Ak09916Model, ContinuousModesMeasureAtTheirRates) {
  struct Case {
    int mode;
    double period;
  };
  for (const Case c : {Case{0x02, 0.1}, Case{0x04, 0.05}, Case{0x06, 0.02}, Case{0x08, 0.01}}) {
    use_scene(sim::still_conditions());
    write(CNTL2, c.mode);
    const double start = now();
    wait_until(start, 0.007);
    EXPECT_EQ(read(ST1) & 0x01, 0) << c.mode << ": still measuring";
    wait_until(start, 0.009);
    EXPECT_EQ(read(ST1), 0x01) << c.mode;
    data();
    EXPECT_EQ(read(ST1), 0x00) << c.mode << ": reading the data clears DRDY";
    wait_until(start, c.period + 0.007);
    EXPECT_EQ(read(ST1), 0x00) << c.mode;
    wait_until(start, c.period + 0.009);
    EXPECT_EQ(read(ST1), 0x01) << c.mode;
  }
}

// Level and facing north, with a northward field growing by 15 µT a second: X reads 100 counts
// more each second, 5 more each measurement of continuous mode 2 (20 Hz).
class GrowingField : public sim::Scene {
 public:
  sim::Conditions at(double seconds) const override {
    sim::Conditions conditions = sim::still_conditions();
    conditions.roll_deg = conditions.pitch_deg = conditions.yaw_deg = 0.0;
    conditions.field_north_ut = 20.0 + 15.0 * seconds;
    return conditions;
  }
};

TEST_F(Ak09916Model, ADataReadHoldsBackNewMeasurementsUntilSt2EndsIt) {
  use_scene(std::make_unique<GrowingField>());
  write(CNTL2, 0x04);
  const double start = now();
  wait_until(start, 0.009);
  const int16_t first = data(false)[0];
  // Never reading ST2: each later measurement is skipped, DRDY stays low and DOR tells of it.
  for (int measurement = 1; measurement <= 4; ++measurement) {
    wait_until(start, 0.05 * measurement + 0.009);
    EXPECT_EQ(read(ST1), ST1_DOR) << measurement;
    EXPECT_EQ(data(false)[0], first) << measurement;
  }
  read(ST2);
  wait_until(start, 0.05 * 5 + 0.007);
  EXPECT_EQ(read(ST1), ST1_DOR) << "ST2 keeps the news of the skipped measurements";
  wait_until(start, 0.05 * 5 + 0.009);
  EXPECT_EQ(read(ST1), ST1_DRDY | ST1_DOR);
  int16_t last = data()[0];
  EXPECT_EQ(last, first + 5 * 5);
  // Reading on to ST2: each measurement arrives, 5 counts after the one before.
  for (int measurement = 6; measurement <= 9; ++measurement) {
    wait_until(start, 0.05 * measurement + 0.009);
    EXPECT_EQ(read(ST1), ST1_DRDY) << measurement;
    const int16_t x = data()[0];
    EXPECT_EQ(x, last + 5) << measurement;
    last = x;
  }
}

TEST(Ak09916OtherPart, AnswersItsOwnDeviceId) {
  auto& board = test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  auto chip = std::make_unique<sim::Ak09916>(board.chip_context());
  chip->set_identity(0x05);
  board.bus().attach(0x0C, std::move(chip));
  const int h = lgI2cOpen(1, 0x0C, 0);
  EXPECT_EQ(lgI2cReadByteData(h, WIA1), 0x48);
  EXPECT_EQ(lgI2cReadByteData(h, WIA2), 0x05);
}

TEST(Ak09916Defective, MeasuresButNeverSetsDataReady) {
  auto& board = test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  auto chip = std::make_unique<sim::Ak09916>(board.chip_context());
  chip->set_defective();
  board.bus().attach(0x0C, std::move(chip));
  const int handle = lgI2cOpen(1, 0x0C, 0);
  lgI2cWriteByteData(handle, CNTL2, 0x08);
  lguSleep(1.0);
  EXPECT_EQ(lgI2cReadByteData(handle, ST1) & 0x01, 0);
  EXPECT_NE(lgI2cReadWordData(handle, 0x11), 0);  // HXL, HXH: the field is there all the same
}

TEST_F(Ak09916Model, AMeasurementOverAnUnreadOneSetsDataOverrun) {
  write(CNTL2, 0x04);
  const double start = now();
  wait_until(start, 0.109);
  EXPECT_EQ(read(ST1), 0x03);
  read(ST2);
  EXPECT_EQ(read(ST1), 0x00);
}

TEST_F(Ak09916Model, SingleMeasurementReturnsToPowerDown) {
  write(CNTL2, 0x01);
  wait_until(now(), 0.009);
  EXPECT_EQ(read(ST1), 0x01);
  EXPECT_EQ(read(CNTL2), 0x00);
  data();
  wait_until(now(), 0.1);
  EXPECT_EQ(read(ST1), 0x00);
}

TEST_F(Ak09916Model, SoftResetPowersDown) {
  write(CNTL2, 0x08);
  write(CNTL3, 0x01);
  EXPECT_EQ(read(CNTL2), 0x00);
  wait_until(now(), 0.1);
  EXPECT_EQ(read(ST1), 0x00);
}

// 0.15 µT per count, low byte first. The magnetometer's X lies along the board's X, its Y and Z
// opposite to the board's: level and facing north, it reads the downward field as positive Z.
TEST_F(Ak09916Model, ReadsTheFieldAlongItsOwnAxes) {
  struct Case {
    double roll, pitch, yaw;
    std::array<int16_t, 3> counts;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0, {130, 5, 297}},     // X north, board Y west
      {0.0, 0.0, 90.0, {-5, 130, 297}},   // X west, board Y south
      {180.0, 0.0, 0.0, {130, -5, -297}}, // upside down
      {0.0, -90.0, 0.0, {-297, 5, 130}},  // X up, board Z south
  };
  for (const Case& c : cases) {
    sim::Conditions conditions = sim::still_conditions();
    conditions.roll_deg = c.roll;
    conditions.pitch_deg = c.pitch;
    conditions.yaw_deg = c.yaw;
    conditions.field_north_ut = 19.5;
    conditions.field_east_ut = 0.8;
    conditions.field_down_ut = 44.6;
    use_scene(conditions);
    write(CNTL2, 0x04);
    wait_until(now(), 0.01);
    EXPECT_EQ(data(), c.counts) << c.roll << " " << c.pitch << " " << c.yaw;
  }
}

// The board's hard and soft iron: the field in the chip's axes, (19.5, 0.8, 44.6) µT level and
// facing north, passes through the symmetric matrix, then the offset is added.
TEST_F(Ak09916Model, MeasuresTheFieldThroughTheBoardsIron) {
  struct Case {
    std::array<double, 3> offset_ut;
    std::array<double, 6> soft_iron;
    std::array<int16_t, 3> counts;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 1, 1, 0, 0, 0}, {130, 5, 297}},
      {{15, -30, 4.5}, {1, 1, 1, 0, 0, 0}, {230, -195, 327}},
      {{0, 0, 0}, {1.2, 0.8, 1, 0, 0, 0}, {156, 4, 297}},
      // X: 19.5 + 0.1 * 0.8 + 0.2 * 44.6; Y: 0.1 * 19.5 + 0.8; Z: 0.2 * 19.5 + 44.6
      {{0, 0, 0}, {1, 1, 1, 0.1, 0.2, 0}, {190, 18, 323}},
  };
  sim::Conditions level_north = sim::still_conditions();
  level_north.roll_deg = level_north.pitch_deg = level_north.yaw_deg = 0.0;
  for (const Case& c : cases) {
    use_scene(level_north, c.offset_ut, c.soft_iron);
    write(CNTL2, 0x04);
    wait_until(now(), 0.01);
    EXPECT_EQ(data(), c.counts) << c.offset_ut[0] << " " << c.soft_iron[0] << " " << c.soft_iron[3];
  }
}

}  // namespace
