// The LTR390 driver: its transfers against the trace, with pinned registers or the chip model.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "DEV_Config.h"
#include "LTR390.h"
#include "chips/ltr390.h"
#include "fixture_files.h"
#include "pinned_chip.h"
#include "virtual_board.h"

namespace {

using Transfers = std::vector<std::string>;

class Ltr390Driver : public testing::Test {
 protected:
  // gtest builds the fixture anew for each test, so every case pins its registers on a new chip.
  test::PinnedChip chip_{LTR390_ADDRESS};
};

struct Identity {
  uint8_t part_id;
  // What the driver prints on stdout; empty for the right ID.
  const char* message;
};

// The part ID as the datasheet writes it, as "PartIdB2".
std::string identity_name(const Identity& c) {
  char name[16];
  std::snprintf(name, sizeof name, "PartId%02X", c.part_id);
  return name;
}
void PrintTo(const Identity& c, std::ostream* os) { *os << identity_name(c); }

class Ltr390Identity : public Ltr390Driver, public testing::WithParamInterface<Identity> {};

// A wrong ID is reported and nothing more: the three set-up writes are expected in each case.
TEST_P(Ltr390Identity, ChecksThePartIdThenSetsUpContinuousUvAllTheSame) {
  const Identity c = GetParam();
  chip_.set(0x06, {c.part_id});
  // The selected address is shared between drivers. If LTR390_init relied on the one left here,
  // the transfers would not carry 0x53.
  DEV_I2C_Set_SlaveAddress(0x29);  // another driver's selection
  EXPECT_EQ(test::captured_stdout(LTR390_init), c.message);
  char id_read[32];
  std::snprintf(id_read, sizeof id_read, "0x53 w 06 r %02x", c.part_id);
  // The whole list is compared, so an extra, missing or reordered transfer fails too. The outer
  // parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(chip_.transfers(),
            (Transfers{id_read, "0x53 w 00 0a", "0x53 w 04 06", "0x53 w 05 01"}));
}

INSTANTIATE_TEST_SUITE_P(PartIds, Ltr390Identity,
                         testing::Values(Identity{0xB2, ""},
                                         Identity{0xB1, "read ID error!,Check the hardware..."},
                                         Identity{0x00, "read ID error!,Check the hardware..."}),
                         [](const testing::TestParamInfo<Identity>& info) {
                           return identity_name(info.param);
                         });

// The bytes as they lie in registers 0x10 to 0x12, the count they make, and the bus reads expected
// on the way.
struct Assembly {
  uint8_t data[3];
  int32_t uv;
  Transfers reads;
};

// The assembled count, as "Count70196".
std::string assembly_name(const Assembly& c) { return "Count" + std::to_string(c.uv); }
void PrintTo(const Assembly& c, std::ostream* os) { *os << assembly_name(c); }

class Ltr390Assembly : public Ltr390Driver, public testing::WithParamInterface<Assembly> {};

// UVS_value leaves its result in the driver's global uv, which is why the test reads that after
// the call.
TEST_P(Ltr390Assembly, SelectsTheSensorAndAssemblesThreeDataBytes) {
  const Assembly c = GetParam();
  chip_.set(0x10, {c.data[0], c.data[1], c.data[2]});
  DEV_I2C_Set_SlaveAddress(0x76);  // another driver's selection
  UVS_value();
  EXPECT_EQ(uv, c.uv);
  EXPECT_EQ(chip_.transfers(), c.reads);
}

// The first case is 0x01 * 65536 + 0x12 * 256 + 0x34 = 65536 + 4608 + 52 = 70196. Each byte is
// expected as a read of its own, in rising register order.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Ltr390Assembly,
    testing::Values(Assembly{{0x34, 0x12, 0x01}, 70196,
                             {"0x53 w 10 r 34", "0x53 w 11 r 12", "0x53 w 12 r 01"}},
                    // the third byte is not masked to the 20-bit result
                    Assembly{{0x00, 0x00, 0xFF}, 16711680,
                             {"0x53 w 10 r 00", "0x53 w 11 r 00", "0x53 w 12 r ff"}}),
    [](const testing::TestParamInfo<Assembly>& info) { return assembly_name(info.param); });

// The assembly alone, without a bus. With all bits set the count is 16777215: positive, and not
// cut to 20 bits.
TEST(Ltr390Count, AssemblesTheThreeBytesLowFirst) {
  const uint8_t data[LTR390_UVS_DATA_BYTES] = {0x34, 0x12, 0x01};
  EXPECT_EQ(LTR390_UVS_Count(data), 70196);
  const uint8_t top[LTR390_UVS_DATA_BYTES] = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(LTR390_UVS_Count(top), 0xFFFFFF);
}

// Joins the driver to the model: the registers that LTR390_init writes decide what the model
// counts, and UVS_value reads that back.
TEST(Ltr390DriverOnTheModel, ReadsTheScenesUvBackThroughTheChip) {
  sim::Board& board = test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  sim::Conditions c = sim::still_conditions();
  c.uv_index = 1.0;
  board.set_scene(std::make_unique<sim::FixedScene>(c));
  board.bus().attach(LTR390_ADDRESS, std::make_unique<sim::Ltr390>(board.chip_context()));
  LTR390_init();
  UVS_value();
  EXPECT_EQ(uv, 0) << "no measurement has completed yet";
  // Moves the board's clock past the 400 ms of the first conversion, while the next one has not
  // started.
  lguSleep(0.5);
  UVS_value();
  // 2300 counts per UV index at gain 18 and 20 bits; the set-up's gain is 3.
  EXPECT_EQ(uv, 383);
}

}  // namespace
