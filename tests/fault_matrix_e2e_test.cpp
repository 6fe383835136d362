// Every device, the bus and the GPIO chip, absent, failing every Nth transfer or stuck at a byte:
// the monitor keeps printing well-formed blocks (no nan, no inf) at a bounded pace, ends with
// status 0 on SIGINT, prints the message its drivers define for the failure, and the sanitizer
// build has nothing to say.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture_files.h"
#include "report_format.h"
#include "run_monitor.h"

namespace {

constexpr double kBoardSeconds = 30.0;
// The longest a cycle may take: the light sensor's integration and back-off, the VOC
// measurement and the magnetometer's polls, with room to spare.
constexpr double kLongestCycleSeconds = 1.5;

// The longest stretch of board time between the starts of two report cycles: each cycle opens
// with the BME280's read of register 0xF7, answered or not.
double longest_cycle(const std::string& trace_path) {
  std::ifstream trace(trace_path);
  double longest = 0.0, previous = -1.0;
  for (std::string line; std::getline(trace, line);) {
    if (line.find("lgI2cReadByteData") == std::string::npos) continue;
    if (line.find(" w f7 ") == std::string::npos) continue;
    const double at = std::stod(line);
    if (previous >= 0.0) longest = std::max(longest, at - previous);
    previous = at;
  }
  return longest;
}

struct FaultCase {
  const char* name;
  const char* faults;
  const char* message;  // what the drivers print for it, or nullptr
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.faults; }

class FaultMatrix : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, MonitorCarriesOnWithWellFormedBlocks) {
  test::FixtureFile trace("");
  const auto run = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                                      {"ENVMON_SIM_SCENE", "room"},
                                      {"ENVMON_SIM_STOP_AFTER", std::to_string(kBoardSeconds)},
                                      {"ENVMON_SIM_FAULTS", GetParam().faults},
                                      {"ENVMON_SIM_TRACE", trace.path()}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.ends_with(test::kExitLine));
  const auto blocks = test::blocks_of(run.out);
  EXPECT_GE(static_cast<double>(blocks.size()), kBoardSeconds / kLongestCycleSeconds - 1);
  const double longest = longest_cycle(trace.path());
  EXPECT_GT(longest, 0.0);
  EXPECT_LE(longest, kLongestCycleSeconds);
  for (const auto block : blocks) {
    EXPECT_TRUE(test::well_formed_block(block)) << block;
    if (!test::well_formed_block(block)) break;
  }
  if (GetParam().message) {
    EXPECT_NE(run.out.find(GetParam().message), std::string::npos);
  }
}

constexpr const char* kUvIdentity = "read ID error!,Check the hardware...";
constexpr const char* kVocSelfTest = "Self test failedSelf test failed";

INSTANTIATE_TEST_SUITE_P(
    Devices, FaultMatrix,
    testing::Values(
        FaultCase{"Bme280Absent", "0x76:absent", nullptr},
        FaultCase{"Bme280Failing", "0x76:fail/7", nullptr},
        FaultCase{"Bme280StuckLow", "0x76:stuck=0x00", nullptr},
        FaultCase{"Bme280StuckHigh", "0x76:stuck=0xff", nullptr},
        FaultCase{"Bme280DataFailing", "0x76@0xf7:fail/1", nullptr},
        FaultCase{"Tsl2591Absent", "0x29:absent", nullptr},
        FaultCase{"Tsl2591Failing", "0x29:fail/7", nullptr},
        FaultCase{"Tsl2591StuckLow", "0x29:stuck=0x00", nullptr},
        FaultCase{"Tsl2591StuckHigh", "0x29:stuck=0xff", nullptr},
        FaultCase{"Ltr390Absent", "0x53:absent", kUvIdentity},
        FaultCase{"Ltr390Failing", "0x53:fail/7", nullptr},
        FaultCase{"Ltr390StuckLow", "0x53:stuck=0x00", kUvIdentity},
        FaultCase{"Ltr390StuckHigh", "0x53:stuck=0xff", kUvIdentity},
        FaultCase{"Sgp40Absent", "0x59:absent", kVocSelfTest},
        FaultCase{"Sgp40Failing", "0x59:fail/7", nullptr},
        FaultCase{"Sgp40StuckLow", "0x59:stuck=0x00", kVocSelfTest},
        FaultCase{"Sgp40StuckHigh", "0x59:stuck=0xff", kVocSelfTest},
        FaultCase{"Sgp40Defective", "0x59:defective", "Self test failed"},
        FaultCase{"Icm20948Absent", "0x68:absent", nullptr},
        FaultCase{"Icm20948Failing", "0x68:fail/7", nullptr},
        FaultCase{"Icm20948StuckLow", "0x68:stuck=0x00", nullptr},
        FaultCase{"Icm20948StuckHigh", "0x68:stuck=0xff", nullptr},
        FaultCase{"Ak09916Absent", "0x0c:absent", nullptr},
        FaultCase{"Ak09916Failing", "0x0c:fail/7", nullptr},
        FaultCase{"Ak09916StuckLow", "0x0c:stuck=0x00", nullptr},
        FaultCase{"Ak09916StuckHigh", "0x0c:stuck=0xff", nullptr},
        FaultCase{"Ak09916NeverReady", "0x0c:defective", nullptr},
        FaultCase{"BusAbsent", "bus:absent", kUvIdentity},
        FaultCase{"GpioChipAbsent", "gpiochip0:absent", "Debug : gpiochip0 Export Failed"},
        FaultCase{"DescriptorsScarce", "fds:limit=6", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
