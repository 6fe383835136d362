// A chip appended to the board's chip table is tracked like the six: matched by its address on bus
// 1, named in the set-up's summary and told failing on stderr. The magnetometer's address is on the
// auxiliary bus and matches nothing on bus 1.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "DEV_Config.h"
#include "DEV_Fault_Tracking.h"
#include "board.h"
#include "regfile.h"

namespace {

static_assert(DEV_CHIP_COUNT == 7, "the test build appends one chip");
static_assert(DEV_CHIP_EXTRA == 6);

sim::Board& InstallEmptyBoard() {
  DEV_Reset_State();
  sim::Settings settings;
  settings.clock = sim::Clock::Kind::Virtual;
  return sim::install_board(settings, sim::Population::Empty);
}

// The board layer's lines begin with the name of the program that prints them: this test's.
std::string Told(const std::string& line) {
  return std::string(program_invocation_short_name) + ": " + line;
}

// One read of register 0 at `address`, inside a period the fault tracking then closes.
std::string ReadOnceAndCloseSetUp(uint8_t address) {
  testing::internal::CaptureStderr();
  DEV_I2C_Set_SlaveAddress(address);
  I2C_Read_Byte(0x00);
  DEV_Fault_Setup_End();
  return testing::internal::GetCapturedStderr();
}

TEST(AppendedChip, AnsweringIsNamedInTheSummary) {
  sim::Board& board = InstallEmptyBoard();
  board.bus().attach(0x77, std::make_unique<sim::Regfile>());
  EXPECT_EQ(ReadOnceAndCloseSetUp(0x77),
            Told("sensors answering: EXTRA; silent: BME280 TSL2591 LTR390 SGP40 ICM-20948 "
                 "AK09916\n"));
  EXPECT_FALSE(DEV_Fault_Failed_Last_Period(DEV_CHIP_EXTRA));
  DEV_Reset_State();
}

struct Silent {
  const char* name;
  uint8_t address;
  const char* told;  // what stderr says before the summary, after the program's name
  int failing_chip;  // a DEV_Chip, or -1
};

class SilentAddress : public testing::TestWithParam<Silent> {};

TEST_P(SilentAddress, FailsOnlyTheChipOnBusOneAtIt) {
  InstallEmptyBoard();  // nothing answers anywhere
  const std::string told = ReadOnceAndCloseSetUp(GetParam().address);
  const std::string before_the_summary = told.substr(0, told.find(Told("sensors answering")));
  EXPECT_EQ(before_the_summary, *GetParam().told == '\0' ? "" : Told(GetParam().told));
  for (int chip = 0; chip < DEV_CHIP_COUNT; ++chip) {
    EXPECT_EQ(DEV_Fault_Failed_Last_Period(static_cast<DEV_Chip>(chip)),
              chip == GetParam().failing_chip)
        << DEV_CHIPS[chip].name;
  }
  DEV_Reset_State();
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SilentAddress,
    testing::Values(Silent{"Appended", 0x77,
                           "EXTRA (0x77) failing: read at 0x00: I2C read failed\n",
                           DEV_CHIP_EXTRA},
                    Silent{"MagnetometerAddressOnBusOne", 0x0C, "", -1}),
    [](const testing::TestParamInfo<Silent>& info) { return std::string(info.param.name); });

}  // namespace
