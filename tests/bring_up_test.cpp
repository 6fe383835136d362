// Board bring-up: the board model decides the GPIO chip, the first word of the issue file decides
// whether bring-up goes on, and an unrecognised system halts until SIGINT.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <lgpio.h>

#include "DEV_Config.h"
#include "fixture_files.h"
#include "forked_child.h"
#include "virtual_board.h"

namespace {

// Both fixtures carry the same Hardware line, BCM2835, so only the Model line can tell the two
// boards apart.
const std::string kPi4Cpuinfo =
    "processor\t: 0\nHardware\t: BCM2835\nModel\t\t: Raspberry Pi 4 Model B Rev 1.4\n";
const std::string kPi5Cpuinfo =
    "processor\t: 0\nHardware\t: BCM2835\nModel\t\t: Raspberry Pi 5 Model B Rev 1.0\n";
// No such path exists, so opening it fails. The tests use it to reach the branches for an issue
// file or processor information that cannot be read.
const char kMissing[] = "/nonexistent/envmon-fixture";

// One issue file and what must come of it. The printed field leaves out the prompt "Current
// environment: ", which the test puts in front itself, and it holds the line ends too, because
// their presence differs between the cases.
struct IssueCase {
  const char* name;
  std::string contents;
  std::string printed;
  int result;
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in a
// failure instead of the struct's raw bytes.
void PrintTo(const IssueCase& c, std::ostream* os) { *os << c.name; }


class IssueWord : public testing::TestWithParam<IssueCase> {};

TEST_P(IssueWord, EchoesTheWordAndClassifiesIt) {
  const auto& c = GetParam();
  test::FixtureFile issue(c.contents);
  int result = 0;
  // The captured output is the helper's return value, so the function's own result has to leave
  // the lambda through a reference.
  const auto out = test::captured_stdout([&] { result = DEV_Equipment_Testing_File(issue.path()); });
  EXPECT_EQ(out, "Current environment: " + c.printed);
  EXPECT_EQ(result, c.result);
}

// The two words differ by one character, on either side of the limit: 31 characters and a space
// are accepted with 82, while 32 give -1 and no line end is printed after the word.
const std::string k31 = "Raspbianxxxxxxxxxxxxxxxxxxxxxxx";   // 31 characters
const std::string k32 = "Raspbianxxxxxxxxxxxxxxxxxxxxxxxx";  // 32 characters

// A word ends at a space and not at a newline, so "Debian\n" without a space is echoed but gives
// -1. Six bytes decide the rest: "Raspbix" still begins with "Raspbi" and gives 82, and "Raspb "
// with its space fills six bytes and gives 74, but "Arch " has only five and is unrecognizable.
INSTANTIATE_TEST_SUITE_P(
    Words, IssueWord,
    testing::Values(
        IssueCase{"Raspbian", "Raspbian GNU/Linux 12 \\n \\l\n", "Raspbian\r\n", 82},
        IssueCase{"RaspbiPrefix", "Raspbix os\n", "Raspbix\r\n", 82},
        IssueCase{"Debian", "Debian GNU/Linux 12 \\n \\l\n", "Debian\r\n", 74},
        IssueCase{"Ubuntu", "Ubuntu 24.04 LTS\n", "Ubuntu\r\n", 74},
        IssueCase{"CaseMatters", "raspbian x", "raspbian\r\n", 74},
        // Five letters: the space itself is the sixth byte compared.
        IssueCase{"FiveLetters", "Raspb x", "Raspb\r\n", 74},
        IssueCase{"FourLetters", "Arch Linux\n", "Arch\r\nUnrecognizable\r\n", -1},
        IssueCase{"LeadingSpace", " Debian", "\r\nUnrecognizable\r\n", -1},
        IssueCase{"NewlineIsPartOfTheWord", "Debian\nGNU x", "Debian\nGNU\r\n", 74},
        IssueCase{"NoSpace", "Debian\n", "Debian\n", -1},
        IssueCase{"Empty", "", "", -1},
        IssueCase{"LongestWordThatFits", k31 + " x", k31 + "\r\n", 82},
        IssueCase{"WordFillsTheBuffer", k32 + " x", k32, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterised tests run as "Words/IssueWord", so this plain test can use the same suite name
// without clashing with them.
TEST(IssueWord, UnreadableFileLeavesThePromptWithoutALineEnd) {
  int result = 0;
  const auto out = test::captured_stdout([&] { result = DEV_Equipment_Testing_File(kMissing); });
  EXPECT_EQ(out, "Current environment: ");
  EXPECT_EQ(result, -1);
}

TEST(BoardModel, FindsThePi5AnywhereInTheFile) {
  test::FixtureFile pi4(kPi4Cpuinfo), pi5(kPi5Cpuinfo);
  // The model line straddling the reader's first 4096-byte chunk.
  test::FixtureFile straddling(std::string(4090, 'x') + "Raspberry Pi 5\n");
  // The answer has three values: 0 for another model, 1 for a Pi 5 and -1 when the file cannot be
  // read. In the straddling file the text starts at offset 4090, so the first 4096 bytes end after
  // "Raspbe" and a search of each chunk by itself would miss it.
  EXPECT_EQ(DEV_Model_Is_Pi5(pi4.path()), 0);
  EXPECT_EQ(DEV_Model_Is_Pi5(pi5.path()), 1);
  EXPECT_EQ(DEV_Model_Is_Pi5(straddling.path()), 1);
  EXPECT_EQ(DEV_Model_Is_Pi5(kMissing), -1);
}

// One board and the whole trace it must leave. An empty cpuinfo stands for a file that cannot be
// read, and gpiochips lists the chips the virtual board offers.
struct BringUpCase {
  const char* name;
  std::string cpuinfo;
  std::set<int> gpiochips;
  std::string printed;
  int result;
  // Tells only whether GPIO_Handle is zero or above, which is also true when no chip was ever
  // opened.
  bool gpio_open;
  std::vector<std::string> lgpio_calls;
};
void PrintTo(const BringUpCase& c, std::ostream* os) { *os << c.name; }


class BringUp : public testing::TestWithParam<BringUpCase> {};

TEST_P(BringUp, OpensTheHeadersChipThenTheBus) {
  const auto& c = GetParam();
  auto settings = test::virtual_settings();
  settings.gpiochips = c.gpiochips;
  auto& board = test::install_virtual_board(settings);
  // The issue file is the same recognised one for each case, so only the model and the chips on
  // offer can change the outcome.
  test::FixtureFile cpuinfo(c.cpuinfo), issue("Debian GNU/Linux 12\n");
  int result = 0;
  const auto out = test::captured_stdout([&] {
    result = DEV_ModuleInit_Files(c.cpuinfo.empty() ? kMissing : cpuinfo.path(), issue.path());
  });
  EXPECT_EQ(out, c.printed);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(GPIO_Handle >= 0, c.gpio_open) << GPIO_Handle;
  // The whole list is compared, so an extra call, a missing one or a changed order fails. This is
  // how the failing cases show that the bus was not opened.
  EXPECT_EQ(board.trace().compact(), c.lgpio_calls);
}

// The Pi 5 case offers chips 0 and 4 and must open 4, so the model decides and not the first chip
// present. The failing cases print no "Current environment", because the issue file is looked at
// only after the chip is open.
INSTANTIATE_TEST_SUITE_P(
    Models, BringUp,
    testing::Values(
        BringUpCase{"Pi4",
                    kPi4Cpuinfo,
                    {0},
                    "USE_DEV_LIB \r\nCurrent environment: Debian\r\nDEV I2C Device\r\n",
                    0,
                    true,
                    {"lgGpiochipOpen chip=0", "lgI2cOpen bus=1 addr=104 flags=0"}},
        BringUpCase{"Pi5",
                    kPi5Cpuinfo,
                    {0, 4},
                    "USE_DEV_LIB \r\nCurrent environment: Debian\r\nDEV I2C Device\r\n",
                    0,
                    true,
                    {"lgGpiochipOpen chip=4", "lgI2cOpen bus=1 addr=104 flags=0"}},
        // A Pi 5 kernel that numbers the header's chip 0: no operating-system check, no bus.
        BringUpCase{"Pi5WithoutChip4",
                    kPi5Cpuinfo,
                    {0},
                    "USE_DEV_LIB \r\nDebug : gpiochip4 Export Failed\n",
                    255,
                    false,
                    {"lgGpiochipOpen chip=4"}},
        BringUpCase{"ChipMissing",
                    kPi4Cpuinfo,
                    {},
                    "USE_DEV_LIB \r\nDebug : gpiochip0 Export Failed\n",
                    255,
                    false,
                    {"lgGpiochipOpen chip=0"}},
        BringUpCase{"ModelUnknown",
                    "",
                    {0},
                    "USE_DEV_LIB \r\nDebug : It is not possible to determine the model of the "
                    "Raspberry PI\n",
                    255,
                    true,  // GPIO_Handle keeps its initial 0
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The handle holds the library's negative error code, not a general -1, so code that asks whether
// a chip is open has to test the sign.
TEST(BringUp, FailedChipLeavesLgpiosCodeInTheHandle) {
  auto settings = test::virtual_settings();
  settings.gpiochips = {};
  test::install_virtual_board(settings);
  test::FixtureFile cpuinfo(kPi4Cpuinfo), issue("Debian x\n");
  test::captured_stdout([&] { DEV_ModuleInit_Files(cpuinfo.path(), issue.path()); });
  EXPECT_EQ(GPIO_Handle, LG_CANNOT_OPEN_CHIP);
}

// Returns the kernel's one-letter process state, or '?' when the entry cannot be opened or parsed,
// which the polling loop takes as not asleep yet. The skipped fields do not count as conversions,
// so fscanf gives 1 on success.
char process_state(pid_t pid) {
  FILE* stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return '?';
  char state = '?';
  // pid (comm) state ...: the command name holds no spaces or parentheses here.
  if (fscanf(stat, "%*d %*s %c", &state) != 1) state = '?';
  fclose(stat);
  return state;
}

// Sets only the flag, since a handler can interrupt the program at any point, where printing would
// be unsafe.
void record_interrupt(int) { DEV_Exit_Requested = 1; }

TEST(Halt, UnrecognisedSystemWaitsAsleepUntilSigint) {
  test::FixtureFile cpuinfo(kPi4Cpuinfo), issue("Arch Linux \\r (\\l)\n");
  test::ForkedChild child([&] {
    // Installed before bring-up starts. With the default action SIGINT would kill the child, and
    // the check for a normal exit below would fail.
    signal(SIGINT, record_interrupt);
    test::install_virtual_board();
    DEV_ModuleInit_Files(cpuinfo.path(), issue.path());  // the halt never returns
  });
  const std::string halted = "Device read failed or unrecognized!!!\r\n";
  // Reading up to this message also synchronises the two processes: the polling below starts only
  // after the child has announced the halt.
  EXPECT_EQ(child.read_until(halted),
            "USE_DEV_LIB \r\nCurrent environment: Arch\r\nUnrecognizable\r\n" + halted);
  // Waiting in sigsuspend, not spinning: the kernel reports the process asleep.
  char state = '?';
  // Up to 2000 tries with a pause of 1 ms give the child at least two seconds to fall asleep
  // before the test fails.
  for (int tries = 0; tries < 2000 && state != 'S'; ++tries) {
    state = process_state(child.pid());
    if (state != 'S') usleep(1000);  // a spinning halt never sleeps; a busy host may delay it
  }
  EXPECT_EQ(state, 'S');
  kill(child.pid(), SIGINT);
  EXPECT_EQ(child.read_all(), "\r\nHandler:exit\r\n");
  const int status = child.wait();
  // WEXITSTATUS has a meaning only after a normal exit, so this check must stop the test first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Delay, SleepsTheMillisecondsAsSecondsInDoublePrecision) {
  auto& board = test::install_virtual_board();
  for (uint32_t ms : {250u, 0u, 1u, 4294967295u}) DEV_Delay_ms(ms);
  // The largest value shows the precision: 4294967295 ms is 4294967.295 s, which a float could
  // hold only as 4294967.5.
  EXPECT_EQ(board.trace().compact({"lguSleep"}),
            (std::vector<std::string>{"lguSleep 0.250000", "lguSleep 0.000000", "lguSleep 0.001000",
                                      "lguSleep 4294967.295000"}));
  // The virtual clock moves by exactly the sum of the sleeps, and the delay of 0 ms adds nothing.
  EXPECT_EQ(board.clock().now_ns(), 250'000'000LL + 1'000'000LL + 4'294'967'295'000'000LL);
}

TEST(Delay, EndsTheProgramOnceSigintHasArrived) {
  test::install_virtual_board();
  DEV_Exit_Requested = 1;
  // The statement runs in a child process, so the exit does not end the test program. If the delay
  // returned, the statement would run to its end and the death test would fail.
  EXPECT_EXIT(
      {
        DEV_Delay_ms(10);
        fflush(stdout);
      },
      testing::ExitedWithCode(0), "");
}

// The simulated board serves its own issue file and processor information, whatever the host has.
TEST(BringUp, OnTheSimulatedBoardReadsTheBoardsOwnFiles) {
  auto& board = test::install_virtual_board();
  // Starts at -1 so that the 0 expected below can only come from the call.
  int result = -1;
  const auto out = test::captured_stdout([&] { result = DEV_ModuleInit(); });
  EXPECT_EQ(out, "USE_DEV_LIB \r\nCurrent environment: Raspbian\r\nDEV I2C Device\r\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(board.trace().compact().front(), "lgGpiochipOpen chip=0");  // a Pi 4
}

}  // namespace
