// Every device, the bus and the GPIO chip, absent, failing every Nth transfer or stuck at a byte:
// the monitor keeps printing well-formed blocks (no nan, no inf) at a bounded pace, ends with
// status 0 on SIGINT, prints the message its drivers define for the failure, tells on stderr
// which chip fails and which answered, and the sanitizer build has nothing to say.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "fixture_files.h"
#include "report_format.h"
#include "run_monitor.h"

namespace {

// Board time each run simulates, handed to the monitor as its stop time. The least number of
// blocks a run must print is derived from it, so the two change together.
constexpr double kBoardSeconds = 30.0;
// The longest a cycle may take: the light sensor's integration and back-off, the VOC
// measurement and the magnetometer's polls, with room to spare.
constexpr double kLongestCycleSeconds = 1.5;

// The longest stretch of board time between the starts of two report cycles: each cycle opens
// with the BME280's read of register 0xF7, answered or not.
double longest_cycle(const std::string& trace_path) {
  // Returns 0 when the trace holds fewer than two cycle starts. The stretch from the last start to
  // the end of the run is not measured.
  std::ifstream trace(trace_path);
  // A negative previous means that no cycle start has been seen yet, so the first one only sets
  // the mark and yields no length.
  double longest = 0.0, previous = -1.0;
  for (std::string line; std::getline(trace, line);) {
    if (line.find("lgI2cReadByteData") == std::string::npos) continue;
    // The spaces on both sides make f7 match as a byte of its own, written as the register
    // address, and not as part of a longer run of characters.
    if (line.find(" w f7 ") == std::string::npos) continue;
    // A trace line opens with its board time in seconds. std::stod reads that leading number and
    // ignores the rest of the line, but throws if the line does not begin with a number.
    const double at = std::stod(line);
    if (previous >= 0.0) longest = std::max(longest, at - previous);
    previous = at;
  }
  return longest;
}

// One row of the matrix. The faults string goes to the monitor unchanged, and errors must list
// every stderr line of the run, because the test compares the whole text and not just parts of it.
struct FaultCase {
  const char* name;
  const char* faults;
  const char* message;  // what the drivers print for it, or nullptr
  // What the board layer tells on stderr, each line after "envmon-sim: ", in order.
  std::vector<const char*> errors;
};

// Puts the program's prefix before each line and a newline after it. An empty list gives an empty
// string, which demands a silent stderr.
std::string stderr_of(const std::vector<const char*>& lines) {
  std::string text;
  for (const char* line : lines) text += std::string("envmon-sim: ") + line + "\n";
  return text;
}

// GoogleTest finds this by argument-dependent lookup and shows the fault string as the parameter's
// value, in place of a dump of the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.faults; }

class FaultMatrix : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, MonitorCarriesOnWithWellFormedBlocks) {
  // The monitor writes its trace to this path while it runs, and longest_cycle reads it back once
  // the run is over.
  test::FixtureFile trace("");
  const auto run = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                                      {"ENVMON_SIM_SCENE", "room"},
                                      {"ENVMON_SIM_STOP_AFTER", std::to_string(kBoardSeconds)},
                                      {"ENVMON_SIM_FAULTS", GetParam().faults},
                                      {"ENVMON_SIM_TRACE", trace.path()}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // An exact comparison: a line too many, a line missing or two lines swapped fails the case. A
  // change to the wording or order of the board layer's messages therefore has to be made in the
  // table below as well.
  EXPECT_EQ(run.err, stderr_of(GetParam().errors));
  EXPECT_TRUE(run.out.ends_with(test::kExitLine));
  const auto blocks = test::blocks_of(run.out);
  // With 30 s of board time and at most 1.5 s a cycle, 30 / 1.5 gives 20 cycles. One is taken off
  // for a cycle that the stop may cut short, so at least 19 blocks are needed.
  EXPECT_GE(static_cast<double>(blocks.size()), kBoardSeconds / kLongestCycleSeconds - 1);
  const double longest = longest_cycle(trace.path());
  // longest_cycle gives 0 when it finds no pair of cycle starts. Without this check an empty
  // trace, or one whose format has changed, would pass the upper bound below unnoticed.
  EXPECT_GT(longest, 0.0);
  EXPECT_LE(longest, kLongestCycleSeconds);
  for (const auto block : blocks) {
    EXPECT_TRUE(test::well_formed_block(block)) << block;
    // EXPECT_TRUE does not end the loop, so this stops at the first malformed block and keeps a
    // broken run from printing every block after it.
    if (!test::well_formed_block(block)) break;
  }
  // A case with nullptr makes no claim about a driver message on stdout; its blocks and its stderr
  // are still checked.
  if (GetParam().message) {
    EXPECT_NE(run.out.find(GetParam().message), std::string::npos);
  }
}

constexpr const char* kUvIdentity = "read ID error!,Check the hardware...";
// The phrase stands twice with nothing between, so a single failure message does not match it. The
// Sgp40Defective case looks for the phrase once, which either output would satisfy.
constexpr const char* kVocSelfTest = "Self test failedSelf test failed";
// The summary line when every chip answered. It has no "silent:" part, while the other summaries
// name the missing chips after a semicolon.
constexpr const char* kAllAnswer =
    "sensors answering: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916";
constexpr const char* kMagnetometerSilent =
    "sensors answering: BME280 TSL2591 LTR390 SGP40 ICM-20948; silent: AK09916";

// A fault names its target by address, or as bus, gpiochip0 or fds, and @0xf7 narrows it to one
// register. In errors, a failure listed before the summary line came during set-up, and one listed
// after it came later: Bme280DataFailing still counts the BME280 as answering. The order of opens
// in BusAbsent explains DescriptorsScarce, where the ICM-20948 and the BME280 get their
// descriptors and the three chips after them do not. The lambda turns name into the test's name,
// so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, FaultMatrix,
    testing::Values(
        FaultCase{"Bme280Absent",
                  "0x76:absent",
                  nullptr,
                  {"BME280 (0x76) failing: write at 0xf2: I2C write failed",
                   "sensors answering: TSL2591 LTR390 SGP40 ICM-20948 AK09916; silent: BME280"}},
        FaultCase{"Bme280Failing",
                  "0x76:fail/7",
                  nullptr,
                  {"BME280 (0x76) failing: read at 0x8b: I2C read failed", kAllAnswer}},
        FaultCase{"Bme280StuckLow", "0x76:stuck=0x00", nullptr, {kAllAnswer}},
        FaultCase{"Bme280StuckHigh", "0x76:stuck=0xff", nullptr, {kAllAnswer}},
        FaultCase{"Bme280DataFailing",
                  "0x76@0xf7:fail/1",
                  nullptr,
                  {kAllAnswer, "BME280 (0x76) failing: read at 0xf7: I2C read failed"}},
        FaultCase{"Tsl2591Absent",
                  "0x29:absent",
                  nullptr,
                  {"TSL2591 (0x29) failing: write at 0xa0: I2C write failed",
                   "sensors answering: BME280 LTR390 SGP40 ICM-20948 AK09916; silent: TSL2591"}},
        FaultCase{"Tsl2591Failing",
                  "0x29:fail/7",
                  nullptr,
                  {"TSL2591 (0x29) failing: write at 0xa0: I2C write failed", kAllAnswer}},
        FaultCase{"Tsl2591StuckLow", "0x29:stuck=0x00", nullptr, {kAllAnswer}},
        FaultCase{"Tsl2591StuckHigh", "0x29:stuck=0xff", nullptr, {kAllAnswer}},
        FaultCase{"Ltr390Absent",
                  "0x53:absent",
                  kUvIdentity,
                  {"LTR390 (0x53) failing: read at 0x06: I2C read failed",
                   "sensors answering: BME280 TSL2591 SGP40 ICM-20948 AK09916; silent: LTR390"}},
        FaultCase{"Ltr390Failing",
                  "0x53:fail/7",
                  nullptr,
                  {kAllAnswer, "LTR390 (0x53) failing: read at 0x12: I2C read failed"}},
        FaultCase{"Ltr390StuckLow", "0x53:stuck=0x00", kUvIdentity, {kAllAnswer}},
        FaultCase{"Ltr390StuckHigh", "0x53:stuck=0xff", kUvIdentity, {kAllAnswer}},
        FaultCase{"Sgp40Absent",
                  "0x59:absent",
                  kVocSelfTest,
                  {"SGP40 (0x59) failing: write at 0x20: I2C write failed",
                   "sensors answering: BME280 TSL2591 LTR390 ICM-20948 AK09916; silent: SGP40"}},
        FaultCase{"Sgp40Failing",
                  "0x59:fail/7",
                  nullptr,
                  {kAllAnswer, "SGP40 (0x59) failing: write at 0x26: I2C write failed"}},
        FaultCase{"Sgp40StuckLow", "0x59:stuck=0x00", kVocSelfTest, {kAllAnswer}},
        FaultCase{"Sgp40StuckHigh", "0x59:stuck=0xff", kVocSelfTest, {kAllAnswer}},
        FaultCase{"Sgp40Defective", "0x59:defective", "Self test failed", {kAllAnswer}},
        FaultCase{"Icm20948Absent",
                  "0x68:absent",
                  nullptr,
                  {"ICM-20948 (0x68) failing: read at 0x00: I2C read failed",
                   "sensors answering: BME280 TSL2591 LTR390 SGP40; silent: ICM-20948 AK09916",
                   "AK09916 (0x0c) failing: DRDY never set"}},
        FaultCase{"Icm20948Failing",
                  "0x68:fail/7",
                  nullptr,
                  {"ICM-20948 (0x68) failing: write at 0x01: I2C write failed",
                   "AK09916 (0x0c) failing: no identity through the auxiliary master",
                   kMagnetometerSilent}},
        FaultCase{"Icm20948StuckLow",
                  "0x68:stuck=0x00",
                  nullptr,
                  {kMagnetometerSilent, "AK09916 (0x0c) failing: DRDY never set"}},
        FaultCase{"Icm20948StuckHigh", "0x68:stuck=0xff", nullptr, {kMagnetometerSilent}},
        FaultCase{"Ak09916Absent",
                  "0x0c:absent",
                  nullptr,
                  {"AK09916 (0x0c) failing: no identity through the auxiliary master",
                   kMagnetometerSilent}},
        FaultCase{"Ak09916Failing", "0x0c:fail/7", nullptr, {kAllAnswer}},
        FaultCase{"Ak09916StuckLow",
                  "0x0c:stuck=0x00",
                  nullptr,
                  {"AK09916 (0x0c) failing: no identity through the auxiliary master",
                   kMagnetometerSilent}},
        FaultCase{"Ak09916StuckHigh",
                  "0x0c:stuck=0xff",
                  nullptr,
                  {"AK09916 (0x0c) failing: no identity through the auxiliary master",
                   kMagnetometerSilent}},
        FaultCase{"Ak09916NeverReady",
                  "0x0c:defective",
                  nullptr,
                  {kAllAnswer, "AK09916 (0x0c) failing: DRDY never set"}},
        FaultCase{"BusAbsent",
                  "bus:absent",
                  kUvIdentity,
                  {"/dev/i2c-1 is missing: enable I2C (raspi-config → Interface Options) and load "
                   "i2c-dev",
                   "ICM-20948 (0x68) failing: open of /dev/i2c-1: can't open I2C device",
                   "BME280 (0x76) failing: open of /dev/i2c-1: can't open I2C device",
                   "TSL2591 (0x29) failing: open of /dev/i2c-1: can't open I2C device",
                   "LTR390 (0x53) failing: open of /dev/i2c-1: can't open I2C device",
                   "SGP40 (0x59) failing: open of /dev/i2c-1: can't open I2C device",
                   "sensors answering: none; silent: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916",
                   "AK09916 (0x0c) failing: the ICM-20948 does not answer"}},
        FaultCase{"BusDenied",
                  "bus:denied",
                  kUvIdentity,
                  {"/dev/i2c-1: permission denied: add the user to the i2c/gpio groups",
                   "ICM-20948 (0x68) failing: open of /dev/i2c-1: can't open I2C device",
                   "BME280 (0x76) failing: open of /dev/i2c-1: can't open I2C device",
                   "TSL2591 (0x29) failing: open of /dev/i2c-1: can't open I2C device",
                   "LTR390 (0x53) failing: open of /dev/i2c-1: can't open I2C device",
                   "SGP40 (0x59) failing: open of /dev/i2c-1: can't open I2C device",
                   "sensors answering: none; silent: BME280 TSL2591 LTR390 SGP40 ICM-20948 AK09916",
                   "AK09916 (0x0c) failing: the ICM-20948 does not answer"}},
        FaultCase{
            "GpioChipAbsent",
            "gpiochip0:absent",
            "Debug : gpiochip0 Export Failed",
            {"/dev/gpiochip0 is missing: the kernel offers no GPIO character device for the header",
             kAllAnswer}},
        FaultCase{"DescriptorsScarce",
                  "fds:limit=6",
                  nullptr,
                  {"TSL2591 (0x29) failing: open of /dev/i2c-1: can't open I2C device",
                   "LTR390 (0x53) failing: open of /dev/i2c-1: can't open I2C device",
                   "SGP40 (0x59) failing: open of /dev/i2c-1: can't open I2C device",
                   "sensors answering: BME280 ICM-20948 AK09916; silent: TSL2591 LTR390 SGP40"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
