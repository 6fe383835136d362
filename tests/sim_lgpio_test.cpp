// The simulated lgpio: the library's codes in the library's situations, the handle table, and the
// injected device faults.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <lgpio.h>

#include "forked_child.h"
#include "regfile.h"
#include "virtual_board.h"

namespace {

// Calls the lgpio C functions against a simulated board and checks their return codes, handles,
// descriptors and bytes. A test usually builds a settings value, installs a board from it with no
// devices on the bus, and attaches a register file at 0x76 whose contents it sets itself. The
// lgpio calls take no board argument and act on the board installed last, so installing has to
// come before opening a handle. Device faults are part of the settings and must be filled in
// before the install.
class SimLgpio : public testing::Test {
 protected:
  // Replaces the current board, so a test can call it again with settings of its own. The device
  // has to be attached before device_as can look it up. Registers 0 and 1 then read 0x11 and 0x22.
  void install(const sim::Settings& settings) {
    board = &test::install_virtual_board(settings, sim::Population::Empty);
    board->bus().attach(0x76, std::make_unique<sim::Regfile>());
    board->bus().device_as<sim::Regfile>(0x76).set(0x00, {0x11, 0x22});
  }
  void SetUp() override { install(test::virtual_settings()); }
  // Not owned. It points at the board from the latest install() and must not be kept across
  // another one.
  sim::Board* board = nullptr;
};

// 0x80 is one past the highest 7-bit address. Chip -1 is no chip number at all, while 4 is a
// possible number with no chip behind it, hence the two different codes.
TEST_F(SimLgpio, OpenArgumentsAreCheckedAsTheLibraryDoes) {
  EXPECT_EQ(lgI2cOpen(0, 0x76, 0), LG_BAD_I2C_BUS);
  EXPECT_EQ(lgI2cOpen(1, 0x80, 0), LG_BAD_I2C_ADDR);
  EXPECT_EQ(lgI2cOpen(1, -1, 0), LG_BAD_I2C_ADDR);
  EXPECT_EQ(lgI2cOpen(1, 0x76, 1), LG_BAD_I2C_FLAGS);
  EXPECT_EQ(lgGpiochipOpen(-1), LG_BAD_GPIOCHIP);
  EXPECT_EQ(lgGpiochipOpen(4), LG_CANNOT_OPEN_CHIP);
  EXPECT_GE(lgGpiochipOpen(0), 0);
}

// The board counts 3 descriptors before a handle is open, so two opens make 5. Closing the first
// handle must not disturb the second, though both name the same device.
TEST_F(SimLgpio, EveryOpenHandsOutANewHandle) {
  const int first = lgI2cOpen(1, 0x76, 0), second = lgI2cOpen(1, 0x76, 0);
  EXPECT_GE(first, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(board->open_descriptors(), 3 + 2);
  EXPECT_EQ(lgI2cClose(first), LG_OKAY);
  EXPECT_EQ(lgI2cClose(first), LG_BAD_HANDLE);
  EXPECT_EQ(lgI2cReadByteData(first, 0), LG_BAD_HANDLE);
  EXPECT_EQ(lgI2cReadByteData(second, 0), 0x11);
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses. These are
// the same in each call, so only the difference between two counts means something. If the
// directory can't be opened the result is 0.
int process_descriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds)) ++count;
    closedir(fds);
  }
  return count;
}

TEST_F(SimLgpio, EveryHandleHoldsADescriptorOfTheProcessUntilClosed) {
  const int before = process_descriptors();
  const int i2c = lgI2cOpen(1, 0x76, 0), chip = lgGpiochipOpen(0);
  EXPECT_EQ(process_descriptors(), before + 2);
  lgI2cClose(i2c);
  lgGpiochipClose(chip);
  EXPECT_EQ(process_descriptors(), before);
}

// The refused lgI2cClose must leave the chip handle open, which the final lgGpiochipClose proves
// by succeeding.
TEST_F(SimLgpio, HandlesOfOneKindAreNotHandlesOfTheOther) {
  const int chip = lgGpiochipOpen(0);
  EXPECT_EQ(lgI2cReadByteData(chip, 0), LG_BAD_HANDLE);
  EXPECT_EQ(lgI2cClose(chip), LG_BAD_HANDLE);
  EXPECT_EQ(lgGpiochipClose(chip), LG_OKAY);
}

// With 3 descriptors counted from the start, a limit of 5 leaves room for two handles. I2C and
// chip handles draw on the same room, and each kind of open reports exhaustion with its own code.
TEST_F(SimLgpio, OpensPastTheDescriptorLimitFail) {
  auto settings = test::virtual_settings();
  settings.descriptor_limit = 5;
  install(settings);
  EXPECT_GE(lgI2cOpen(1, 0x76, 0), 0);
  EXPECT_GE(lgGpiochipOpen(0), 0);
  EXPECT_EQ(lgI2cOpen(1, 0x76, 0), LG_I2C_OPEN_FAILED);
  EXPECT_EQ(lgGpiochipOpen(0), LG_CANNOT_OPEN_CHIP);
}

// Each refused value lies just outside its range: 256 for a byte, 0x10000 for a word, 0 and 33 for
// a length. The last read shows that the handle still works after the refusals.
TEST_F(SimLgpio, RegisterArgumentsOutOfRangeAreRefusedWithoutBusTraffic) {
  const int h = lgI2cOpen(1, 0x76, 0);
  char buffer[40];
  // Cleared so that the check for no transfers sees only the calls below.
  board->trace().clear();
  EXPECT_EQ(lgI2cReadByteData(h, 256), LG_BAD_I2C_PARAM);
  EXPECT_EQ(lgI2cWriteByteData(h, 0, 256), LG_BAD_I2C_PARAM);
  EXPECT_EQ(lgI2cWriteWordData(h, 0, 0x10000), LG_BAD_I2C_PARAM);
  EXPECT_EQ(lgI2cWriteDevice(h, buffer, 0), LG_BAD_I2C_PARAM);
  EXPECT_EQ(lgI2cReadI2CBlockData(h, 0, buffer, 33), LG_BAD_I2C_PARAM);
  EXPECT_TRUE(board->trace().transfers().empty());
  EXPECT_EQ(lgI2cReadI2CBlockData(h, 0, buffer, 2), 2);
}

struct FaultCase {
  const char* name;
  sim::DeviceFault fault;
  std::vector<int> reads;  // five byte reads of register 0 in a row
};
// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }


class DeviceFaults : public testing::TestWithParam<FaultCase> {};

// The five reads go through one handle on one board, so a fault that counts transfers keeps its
// count from read to read.
TEST_P(DeviceFaults, ShapeWhatTheMonitorReads) {
  auto settings = test::virtual_settings();
  settings.device_faults = {GetParam().fault};
  auto& board = test::install_virtual_board(settings, sim::Population::Empty);
  board.bus().attach(0x76, std::make_unique<sim::Regfile>());
  board.bus().device_as<sim::Regfile>(0x76).set(0x00, {0x11});
  const int h = lgI2cOpen(1, 0x76, 0);
  std::vector<int> reads;
  for (int i = 0; i < 5; ++i) reads.push_back(lgI2cReadByteData(h, 0));
  EXPECT_EQ(reads, GetParam().reads);
}

using Kind = sim::DeviceFault::Kind;
constexpr int kFailed = LG_I2C_READ_FAILED;

// With FailEvery 3 the first two reads pass, the third fails, and the count starts over for the
// fourth and fifth. The last case puts its fault at 0x29, which must leave 0x76 alone.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceFaults,
    testing::Values(FaultCase{"Absent", {0x76, Kind::Absent}, {kFailed, kFailed, kFailed, kFailed, kFailed}},
                    FaultCase{"FailEveryThird", {0x76, Kind::FailEvery, 3}, {0x11, 0x11, kFailed, 0x11, 0x11}},
                    FaultCase{"StuckHigh", {0x76, Kind::Stuck, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                    FaultCase{"OtherAddress", {0x29, Kind::Absent}, {0x11, 0x11, 0x11, 0x11, 0x11}}),
    [](const auto& info) { return std::string(info.param.name); });

// ENVMON_SIM_FAULTS=0x76@0xf7:fail/1: the data burst fails, the trimming and every write elsewhere
// go through.
TEST(SimLgpioRegisterFault, TakesOnlyTransfersThatBeginWithItsRegister) {
  auto settings = test::virtual_settings();
  // A count of 1 fails each matching transfer; the fourth value limits the fault to register 0xF7.
  settings.device_faults = {{0x76, Kind::FailEvery, 1, 0xF7}};
  auto& board = test::install_virtual_board(settings, sim::Population::Empty);
  board.bus().attach(0x76, std::make_unique<sim::Regfile>());
  board.bus().device_as<sim::Regfile>(0x76).set(0x88, {0x70, 0x6B});
  board.bus().device_as<sim::Regfile>(0x76).set(0xF7, {0x51});
  const int h = lgI2cOpen(1, 0x76, 0);
  // The lower register is the low byte: 0x70 then 0x6B gives 0x6B70.
  EXPECT_EQ(lgI2cReadWordData(h, 0x88), 0x6B70);
  EXPECT_EQ(lgI2cReadByteData(h, 0xF6), 0x00);
  EXPECT_EQ(lgI2cReadByteData(h, 0xF7), LG_I2C_READ_FAILED);
  EXPECT_EQ(lgI2cReadByteData(h, 0xF7), LG_I2C_READ_FAILED);
  char burst[8];
  EXPECT_EQ(lgI2cReadI2CBlockData(h, 0xF7, burst, 8), LG_I2C_READ_FAILED);
  EXPECT_EQ(lgI2cWriteByteData(h, 0xF7, 0x01), LG_I2C_WRITE_FAILED);
  EXPECT_EQ(lgI2cWriteByteData(h, 0xF4, 0x27), LG_OKAY);
  // Read straight from the register file, so it proves the write arrived and did not merely return
  // LG_OKAY.
  EXPECT_EQ(board.bus().device_as<sim::Regfile>(0x76).value(0xF4), 0x27);
}

TEST(SimLgpioRegisterFault, StuckRegisterReadsItsByteAndOthersReadTrue) {
  auto settings = test::virtual_settings();
  settings.device_faults = {{0x76, Kind::Stuck, 0xFF, 0x00}};
  auto& board = test::install_virtual_board(settings, sim::Population::Empty);
  board.bus().attach(0x76, std::make_unique<sim::Regfile>());
  board.bus().device_as<sim::Regfile>(0x76).set(0x00, {0x11, 0x22});
  const int h = lgI2cOpen(1, 0x76, 0);
  EXPECT_EQ(lgI2cReadByteData(h, 0x00), 0xFF);
  EXPECT_EQ(lgI2cReadByteData(h, 0x01), 0x22);
}

// ENVMON_SIM_FAULTS=0x76:frozen: each read answers what it answered first, whatever the chip
// holds now; a read of another register, or of another length, is answered afresh once.
TEST(SimLgpioFrozenFault, EveryReadRepeatsItsFirstAnswer) {
  auto settings = test::virtual_settings();
  settings.device_faults = {{0x76, Kind::Frozen}};
  auto& board = test::install_virtual_board(settings, sim::Population::Empty);
  board.bus().attach(0x76, std::make_unique<sim::Regfile>());
  auto& chip = board.bus().device_as<sim::Regfile>(0x76);
  chip.set(0x00, {0x11, 0x22});
  const int h = lgI2cOpen(1, 0x76, 0);
  EXPECT_EQ(lgI2cReadByteData(h, 0x00), 0x11);
  chip.set(0x00, {0x33, 0x44});
  EXPECT_EQ(lgI2cReadByteData(h, 0x00), 0x11);
  EXPECT_EQ(lgI2cReadByteData(h, 0x01), 0x44);
  // A word read is remembered apart from the byte read of the same register, so it gets the
  // present 0x33 and 0x44, low byte first.
  EXPECT_EQ(lgI2cReadWordData(h, 0x00), 0x4433);
  chip.set(0x00, {0x55, 0x66});
  EXPECT_EQ(lgI2cReadWordData(h, 0x00), 0x4433);
  // A command chip's answers are told apart by the command written before them.
  const char command[2] = {0x26, 0x0F};
  EXPECT_EQ(lgI2cWriteDevice(h, command, 2), LG_OKAY);
  // The byte read of register 0 was frozen at 0x11, but after this command it counts as a new read
  // and takes the present 0x55.
  EXPECT_EQ(lgI2cReadByteData(h, 0x00), 0x55);
  chip.set(0x00, {0x77});
  EXPECT_EQ(lgI2cWriteDevice(h, command, 2), LG_OKAY);
  EXPECT_EQ(lgI2cReadByteData(h, 0x00), 0x55);
}

// FAULT/until=S: the fault acts before S seconds of board time and not from then on.
TEST(SimLgpioFaultThatEnds, ActsUntilItsTimeAndThenTheChipAnswersTrue) {
  struct Case {
    const char* name;
    sim::DeviceFault fault;
    int during;
  };
  for (const Case& c : {Case{"absent", {0x76, Kind::Absent, 0, std::nullopt, 2.0}, kFailed},
                        Case{"stuck", {0x76, Kind::Stuck, 0x00, std::nullopt, 2.0}, 0x00},
                        Case{"frozen", {0x76, Kind::Frozen, 0, std::nullopt, 2.0}, 0x11}}) {
    auto settings = test::virtual_settings();
    settings.device_faults = {c.fault};
    auto& board = test::install_virtual_board(settings, sim::Population::Empty);
    board.bus().attach(0x76, std::make_unique<sim::Regfile>());
    auto& chip = board.bus().device_as<sim::Regfile>(0x76);
    chip.set(0x00, {0x11});
    const int h = lgI2cOpen(1, 0x76, 0);
    EXPECT_EQ(lgI2cReadByteData(h, 0x00), c.during) << c.name;
    // The new value tells a frozen answer, still 0x11, from a true one.
    chip.set(0x00, {0x22});
    lguSleep(1.9);
    EXPECT_EQ(lgI2cReadByteData(h, 0x00), c.during) << c.name;
    // The sleeps now add up to 2.0 s, and the reads' bus time has been added on top, so the next
    // read falls past the end.
    lguSleep(0.1);
    EXPECT_EQ(lgI2cReadByteData(h, 0x00), 0x22) << c.name;
  }
}

// ENVMON_SIM_FAULTS=ADDRESS:identity=0xNN: another part at the address, whose identity register
// reads its own value.
TEST(SimLgpioIdentityFault, TheIdentityRegisterReadsTheOtherPartsValue) {
  struct Case {
    int address;
    int reg;  // as written on the bus: the TSL2591's with its command bits
    int own;
  };
  for (const Case c : {Case{0x76, 0xD0, 0x60}, Case{0x29, 0xB2, 0x50}, Case{0x53, 0x06, 0xB2},
                       Case{0x68, 0x00, 0xEA}}) {
    // A board without the fault comes first, to show that the register really reads the part's own
    // value.
    test::install_virtual_board();
    int h = lgI2cOpen(1, c.address, 0);
    EXPECT_EQ(lgI2cReadByteData(h, c.reg), c.own) << std::hex << c.address;
    auto settings = test::virtual_settings();
    settings.device_faults = {{c.address, Kind::Identity, 0x58}};
    test::install_virtual_board(settings);
    // The second install replaced the board, so the device is opened again on the new one.
    h = lgI2cOpen(1, c.address, 0);
    EXPECT_EQ(lgI2cReadByteData(h, c.reg), 0x58) << std::hex << c.address;
  }
}

TEST(SimLgpioBus, MissingBusRefusesEveryOpen) {
  auto settings = test::virtual_settings();
  settings.bus_absent = true;
  test::install_virtual_board(settings);
  EXPECT_EQ(lgI2cOpen(1, 0x76, 0), LG_I2C_OPEN_FAILED);
}

TEST(SimLgpioTrace, TransfersCarryBoardTimeAndBytes) {
  auto& board = test::install_virtual_board(test::virtual_settings(), sim::Population::Empty);
  board.bus().attach(0x76, std::make_unique<sim::Regfile>());
  const int h = lgI2cOpen(1, 0x76, 0);
  lguSleep(1.5);
  lgI2cWriteByteData(h, 0xF4, 0x27);
  const auto& last = board.trace().entries().back();
  EXPECT_EQ(last.call, "lgI2cWriteByteData");
  // Exactly the time slept: opening took no board time, and the entry is stamped with the
  // transfer's start, not its end.
  EXPECT_EQ(last.time_ns, 1'500'000'000);
  EXPECT_EQ(last.compact(), "0x76 w f4 27");
  EXPECT_EQ(last.result, LG_OKAY);
}

// Only envmon-sim checks the environment before main: a test binary (this one) that links the
// simulated lgpio runs whatever ENVMON_SIM_* says, and installs boards of its own.
TEST(SimLgpioStart, ATestBinaryStartsWhateverTheEnvironmentSays) {
  test::ForkedChild child([] {
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=SimLgpio.OpenArgumentsAreCheckedAsTheLibraryDoes";
    char* argv[] = {self, filter, nullptr};
    char clock[] = "ENVMON_SIM_CLOCK=bogus";
    char faults[] = "ENVMON_SIM_FAULTS=0x76:broken";
    char* envp[] = {clock, faults, nullptr};
    execve(argv[0], argv, envp);
    // Reached only if execve fails; 127 then fails the exit status check below.
    _exit(127);
  });
  child.read_all();
  const int status = child.wait();
  // The exit status means something only if the child exited by itself and was not ended by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
