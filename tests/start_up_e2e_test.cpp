// envmon-sim's start: its line on stderr, settings that are refused with status 2, host files
// that would hold start-up up, and SIGINT sent to one of lgpio's own threads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fixture_files.h"
#include "monitor_process.h"
#include "report_format.h"
#include "run_monitor.h"
#include "run_publisher.h"

namespace {

TEST(StartLine, SaysItIsTheSimulatedBoardWithSceneAndClock) {
  const auto run = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                                      {"ENVMON_SIM_SCENE", "still"},
                                      {"ENVMON_SIM_STOP_AFTER", "2"}});
  EXPECT_EQ(run.board_line, "envmon-sim: running on the simulated board (scene still, virtual clock)\n");
  EXPECT_EQ(run.exit_status, 0);
}

TEST(RefusedSetting, AnUnknownNameEndsWithStatusTwoBeforeAnyOutput) {
  const auto run = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_SEEED", "4"}});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("envmon-sim: bad setting: ENVMON_SIM_SEEED: no such setting"))
      << run.err;
}

struct RefusedCase {
  const char* name;
  const char* variable;
  const char* value;
  std::string line;  // all of stderr after "<program>: bad setting: "
};

constexpr const char* kKnownSettings =
    "ENVMON_SIM_CLOCK, ENVMON_SIM_STOP_AFTER, ENVMON_SIM_SCENE, ENVMON_SIM_SEED, ENVMON_SIM_TRACE, "
    "ENVMON_SIM_FAULTS, ENVMON_SIM_ETC_ISSUE, ENVMON_SIM_CPUINFO, ENVMON_SIM_BUS_HZ, "
    "ENVMON_SIM_START, ENVMON_SIM_THERMAL_ZONE, ENVMON_SIM_CPU, ENVMON_SIM_HEAT, ENVMON_SIM_LAG, "
    "ENVMON_SIM_MAG_OFFSET, ENVMON_SIM_MAG_SOFT";

class RefusedSettingOfEitherProgram
    : public testing::TestWithParam<std::tuple<const char*, RefusedCase>> {};

// Each value read leniently before, now one line on stderr with the accepted forms, status 2, and
// nothing else: from envmon-sim and envmon-publish-sim alike, each naming itself.
TEST_P(RefusedSettingOfEitherProgram, IsOneLineAndStatusTwo) {
  const auto& [program, refused] = GetParam();
  // A program that took the value would stop after two seconds of board time.
  std::map<std::string, std::string> environment = {{refused.variable, refused.value}};
  environment.try_emplace("ENVMON_SIM_CLOCK", "virtual");
  environment.try_emplace("ENVMON_SIM_STOP_AFTER", "2");
  const test::Run run = std::string_view(program) == "envmon-sim"
                            ? test::run_monitor(environment)
                            : test::run_publisher(environment);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.board_line, "");
  EXPECT_EQ(run.err, std::string(program) + ": bad setting: " + refused.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedSettingOfEitherProgram,
    testing::Combine(
        testing::Values("envmon-sim", "envmon-publish-sim"),
        testing::Values(
            RefusedCase{"DecimalRegister", "ENVMON_SIM_FAULTS", "0x29@20:fail/3",
                        "ENVMON_SIM_FAULTS: '0x29@20:fail/3': expected a register written 0xRR "
                        "(two lower-case hex digits) after '@'"},
            RefusedCase{"DecimalStuckByte", "ENVMON_SIM_FAULTS", "0x29:stuck=255",
                        "ENVMON_SIM_FAULTS: '0x29:stuck=255': expected stuck=0xVV, a byte"},
            RefusedCase{"StopWithASpace", "ENVMON_SIM_STOP_AFTER", " 2",
                        "ENVMON_SIM_STOP_AFTER=' 2': expected seconds in decimal such as 12.5, "
                        "from 0 to 31536000 (a year)"},
            RefusedCase{"StopInHex", "ENVMON_SIM_STOP_AFTER", "0x2",
                        "ENVMON_SIM_STOP_AFTER='0x2': expected seconds in decimal such as 12.5, "
                        "from 0 to 31536000 (a year)"},
            RefusedCase{"StopThatUnderflows", "ENVMON_SIM_STOP_AFTER", "1e-400",
                        "ENVMON_SIM_STOP_AFTER='1e-400': expected seconds in decimal such as "
                        "12.5, from 0 to 31536000 (a year)"},
            RefusedCase{"StopBeyondAYear", "ENVMON_SIM_STOP_AFTER", "31536001",
                        "ENVMON_SIM_STOP_AFTER='31536001': expected seconds in decimal such as "
                        "12.5, from 0 to 31536000 (a year)"},
            RefusedCase{"TwoDescriptorLimits", "ENVMON_SIM_FAULTS", "fds:limit=4,fds:limit=9",
                        "ENVMON_SIM_FAULTS: 'fds:limit=9': contradicts an earlier fault on the "
                        "descriptor limit ('fds:limit=4')"},
            RefusedCase{"TheBusAbsentTwice", "ENVMON_SIM_FAULTS", "bus:absent,bus:absent",
                        "ENVMON_SIM_FAULTS: 'bus:absent': given twice"},
            RefusedCase{"TheBusAbsentAndDenied", "ENVMON_SIM_FAULTS", "bus:absent,bus:denied",
                        "ENVMON_SIM_FAULTS: 'bus:denied': contradicts an earlier fault on the bus "
                        "('bus:absent')"},
            RefusedCase{"AnEmptyFaultList", "ENVMON_SIM_FAULTS", "",
                        "ENVMON_SIM_FAULTS='': expected a comma-separated list of faults (unset "
                        "it for none)"},
            RefusedCase{"ATypoInThePrefix", "ENVMON_SIMCLOCK", "virtual",
                        std::string("ENVMON_SIMCLOCK: no such setting; the settings are ") +
                            kKnownSettings},
            RefusedCase{"ALowerCaseName", "envmon_sim_scene", "still",
                        std::string("envmon_sim_scene: no such setting; the settings are ") +
                            kKnownSettings},
            RefusedCase{"AStartWithoutItsZone", "ENVMON_SIM_START", "2024-01-01T00:00:00",
                        "ENVMON_SIM_START='2024-01-01T00:00:00': expected an RFC 3339 time such "
                        "as 2024-01-01T00:00:00Z (years 1970 to 2200), or 'now'"})),
    [](const auto& info) {
      const std::string program = std::get<0>(info.param);
      return std::string(program == "envmon-sim" ? "Monitor" : "Publisher") +
             std::get<1>(info.param).name;
    });

// A named pipe that nobody writes, made for the test.
class Fifo {
 public:
  Fifo() : path_("/tmp/envmon-fifo-" + std::to_string(getpid())) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
  ~Fifo() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The monitor's output through a pipe the test reads.
struct Captured {
  int ends[2];
  Captured() {
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Captured() { close(ends[0]); }
  std::string read_all() {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    return text;
  }
};

// A FIFO as the issue file is no regular file, so it counts as unreadable: the halt, at once,
// and SIGINT ends it.
TEST(HostileFiles, FifoAsIssueFileHaltsAtOnceAndSigintEndsIt) {
  Fifo issue;
  Captured out;
  test::MonitorProcess monitor({.environment = {{"ENVMON_SIM_CLOCK", "virtual"},
                                                {"ENVMON_SIM_ETC_ISSUE", issue.path()}},
                                .standard_output = out.ends[1],
                                .ignore_sigpipe = false,
                                .wrapper = {}});
  close(out.ends[1]);
  ASSERT_TRUE(monitor.wait_until_sleeping_in("sigsuspend", 30.0)) << monitor.sleeps_in();
  kill(monitor.pid(), SIGINT);
  EXPECT_TRUE(test::exited_with(monitor.wait_for(30.0), 0)) << monitor.err();
  EXPECT_EQ(out.read_all(), "USE_DEV_LIB \r\nCurrent environment: Device read failed or "
                            "unrecognized!!!\r\n" + test::kExitLine);
}

// An endless processor information file: a mebibyte of it is read, it names no Pi 5, and the
// monitor goes on to its report cycle, which SIGINT ends.
TEST(HostileFiles, EndlessCpuinfoIsReadOnlySoFar) {
  const auto run = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                                      {"ENVMON_SIM_CPUINFO", "/dev/zero"},
                                      {"ENVMON_SIM_STOP_AFTER", "3"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("USE_DEV_LIB \r\nCurrent environment: Raspbian\r\n")) << run.out;
  EXPECT_TRUE(run.out.ends_with(test::kExitLine));
}

// A processor information file that opens but cannot be read (a directory): unreadable, so the
// model is not determined.
TEST(HostileFiles, UnreadableCpuinfoIsTheDebugPath) {
  const auto run = test::run_monitor({{"ENVMON_SIM_CLOCK", "virtual"},
                                      {"ENVMON_SIM_CPUINFO", "/"},
                                      {"ENVMON_SIM_STOP_AFTER", "3"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with(
      "USE_DEV_LIB \r\nDebug : It is not possible to determine the model of the Raspberry PI\n"))
      << run.out;
}

// The ids of the monitor's threads named so.
std::vector<pid_t> threads_named(pid_t pid, const std::string& prefix) {
  std::vector<pid_t> found;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return found;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with(prefix)) found.push_back(std::stoi(entry->d_name));
  }
  closedir(dir);
  return found;
}

struct Where {
  const char* name;
  const char* issue;  // the issue file's text: one that halts, or one that lets the loop run
};

class SigintToALibraryThread : public testing::TestWithParam<Where> {};

// lgpio's threads start with SIGINT blocked: a SIGINT sent to one of them stays with it, so it
// neither ends the monitor from the wrong thread nor leaves it waiting for ever. A SIGINT to the
// process still ends it with status 0.
TEST_P(SigintToALibraryThread, LeavesTheMonitorToTheProcesssSigint) {
  test::FixtureFile issue(GetParam().issue);
  Captured out;
  test::MonitorProcess monitor({.environment = {{"ENVMON_SIM_CLOCK", "real"},
                                                {"ENVMON_SIM_ETC_ISSUE", issue.path()}},
                                .standard_output = out.ends[1],
                                .ignore_sigpipe = false,
                                .wrapper = {}});
  close(out.ends[1]);
  std::vector<pid_t> library;
  for (int tries = 0; tries < 3000 && library.size() < 2; ++tries) {
    library = threads_named(monitor.pid(), "lgpio-");
    usleep(1000);
  }
  ASSERT_EQ(library.size(), 2u);
  usleep(200000);
  ASSERT_EQ(syscall(SYS_tgkill, monitor.pid(), library[0], SIGINT), 0);
  EXPECT_FALSE(monitor.wait_for(0.5)) << "ended by a SIGINT to a library thread";
  kill(monitor.pid(), SIGINT);
  EXPECT_TRUE(test::exited_with(monitor.wait_for(30.0), 0)) << monitor.err();
  EXPECT_TRUE(out.read_all().ends_with(test::kExitLine));
}

INSTANTIATE_TEST_SUITE_P(Places, SigintToALibraryThread,
                         testing::Values(Where{"InTheLoop", "Raspbian GNU/Linux 12 \\n \\l\n"},
                                         Where{"InTheHalt", "Arch Linux\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
