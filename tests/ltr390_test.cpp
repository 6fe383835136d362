// The LTR390 driver: its transfers against the trace, with pinned registers or the chip model.
#include <gtest/gtest.h>
#include <lgpio.h>

#include "DEV_Config.h"
#include "LTR390.h"
#include "chips/ltr390.h"
#include "fixture_files.h"
#include "regfile.h"
#include "virtual_board.h"

namespace {

using Transfers = std::vector<std::string>;

class Ltr390Driver : public testing::Test {
 protected:
  void SetUp() override {
    board_ = &test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  }
  sim::Regfile& regfile() {
    auto device = std::make_unique<sim::Regfile>();
    auto& ref = *device;
    board_->bus().attach(LTR390_ADDRESS, std::move(device));
    return ref;
  }
  Transfers transfers() const { return board_->trace().transfers(); }

  sim::Board* board_ = nullptr;
};

struct Identity {
  uint8_t part_id;
  const char* message;
};

class Ltr390Identity : public Ltr390Driver, public testing::WithParamInterface<Identity> {};

TEST_P(Ltr390Identity, ChecksThePartIdThenSetsUpContinuousUvAllTheSame) {
  const Identity c = GetParam();
  regfile().set(0x06, {c.part_id});
  DEV_I2C_Set_SlaveAddress(0x29);  // another driver's selection
  EXPECT_EQ(test::captured_stdout(LTR390_init), c.message);
  char id_read[32];
  std::snprintf(id_read, sizeof id_read, "0x53 w 06 r %02x", c.part_id);
  EXPECT_EQ(transfers(), (Transfers{id_read, "0x53 w 00 0a", "0x53 w 04 06", "0x53 w 05 01"}));
}

INSTANTIATE_TEST_SUITE_P(PartIds, Ltr390Identity,
                         testing::Values(Identity{0xB2, ""},
                                         Identity{0xB1, "read ID error!,Check the hardware..."},
                                         Identity{0x00, "read ID error!,Check the hardware..."}),
                         [](const testing::TestParamInfo<Identity>& info) {
                           return "PartId" + std::to_string(info.param.part_id);
                         });

struct Assembly {
  uint8_t data[3];
  int32_t uv;
  Transfers reads;
};

class Ltr390Assembly : public Ltr390Driver, public testing::WithParamInterface<Assembly> {};

TEST_P(Ltr390Assembly, SelectsTheSensorAndAssemblesThreeDataBytes) {
  const Assembly c = GetParam();
  regfile().set(0x10, {c.data[0], c.data[1], c.data[2]});
  DEV_I2C_Set_SlaveAddress(0x76);  // another driver's selection
  UVS_value();
  EXPECT_EQ(uv, c.uv);
  EXPECT_EQ(transfers(), c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Ltr390Assembly,
    testing::Values(Assembly{{0x34, 0x12, 0x01}, 70196,
                             {"0x53 w 10 r 34", "0x53 w 11 r 12", "0x53 w 12 r 01"}},
                    // the third byte is not masked to the 20-bit result
                    Assembly{{0x00, 0x00, 0xFF}, 16711680,
                             {"0x53 w 10 r 00", "0x53 w 11 r 00", "0x53 w 12 r ff"}}),
    [](const testing::TestParamInfo<Assembly>& info) {
      return "Count" + std::to_string(info.param.uv);
    });

TEST(Ltr390Count, AssemblesTheThreeBytesLowFirst) {
  const uint8_t data[LTR390_UVS_DATA_BYTES] = {0x34, 0x12, 0x01};
  EXPECT_EQ(LTR390_UVS_Count(data), 70196);
  const uint8_t top[LTR390_UVS_DATA_BYTES] = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(LTR390_UVS_Count(top), 0xFFFFFF);
}

TEST_F(Ltr390Driver, ReadsTheScenesUvBackThroughTheChip) {
  sim::Conditions c = sim::still_conditions();
  c.uv_index = 1.0;
  board_->set_scene(std::make_unique<sim::FixedScene>(c));
  board_->bus().attach(LTR390_ADDRESS, std::make_unique<sim::Ltr390>(board_->chip_context()));
  LTR390_init();
  UVS_value();
  EXPECT_EQ(uv, 0) << "no measurement has completed yet";
  lguSleep(0.5);
  UVS_value();
  // 2300 counts per UV index at gain 18 and 20 bits; the set-up's gain is 3.
  EXPECT_EQ(uv, 383);
}

}  // namespace
