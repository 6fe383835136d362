// The node a host name gives, said at start: a host name that had to be changed for it is warned
// about, since another host name can give the same node. Each run in a UTS namespace of its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "forked_child.h"
#include "run_monitor.h"
#include "simulated_program.h"

namespace {

// Exit status by which the forked child tells the parent that it could not set up its host name.
// The parent turns it into a skip, so it must differ from each status the program itself is
// expected to give.
constexpr int kNoNamespace = 77;

struct NodeCase {
  const char* name;
  const char* host_name;
  const char* line;  // the start-up line after "envmon-publish-sim: "
};

class PublishNode : public testing::TestWithParam<NodeCase> {};

TEST_P(PublishNode, TheStartUpLineSaysWhichNode) {
  test::SimulatedProgram program = test::simulated_program(
      ENVMON_PUBLISH_SIM_PATH, {{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_STOP_AFTER", "2"}},
      {"--mqtt", "mqtt://127.0.0.1:1"});
  const std::string host_name = GetParam().host_name;
  test::ForkedChild child(
      [&] {
        // An unprivileged process may make a UTS namespace only together with a user namespace
        // that gives it the capability. The second try serves a privileged process where user
        // namespaces are turned off.
        if (unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0 && unshare(CLONE_NEWUTS) != 0)
          _exit(kNoNamespace);
        // Runs after unshare, so only the child's namespace gets the name and the machine keeps
        // its own. The call takes a length, not a terminated string.
        if (sethostname(host_name.data(), host_name.size()) != 0) _exit(kNoNamespace);
        program.exec();
      },
      test::ForkedChild::Errors::Captured);
  test::Run run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A child still running after 60 seconds is killed, so wait() returns and the WIFEXITED check
  // fails instead of the test hanging.
  if (!child.read_all_until(run.out, run.err, deadline)) child.signal(SIGKILL);
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  // Comes before the check for status 0, which a child without a namespace would fail.
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no UTS namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << run.err;
  test::take_board_line(run);
  const std::string line = std::string("envmon-publish-sim: ") + GetParam().line + "\n";
  // Only the start of stderr is compared, so whatever the program says after this line is left
  // open.
  EXPECT_TRUE(run.err.starts_with(line)) << run.err;
}

// In Changed, '+', '#', '/' and the space each become '_', so a+b#c/d e gives a_b_c_d_e. Linux
// takes host names of at most 64 bytes, which the last case fills.
INSTANTIATE_TEST_SUITE_P(
    HostNames, PublishNode,
    testing::Values(NodeCase{"TakenAsItIs", "kitchen", "node kitchen (the host name)"},
                    NodeCase{"Changed", "a+b#c/d e",
                             "warning: node a_b_c_d_e: the host name 'a+b#c/d e' with each "
                             "character other than A-Z, a-z, 0-9, '-' and '_' made '_', which "
                             "other host names can give too; give each board its own with --node"},
                    NodeCase{"SixtyFourCharacters",
                             "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh",
                             "node hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh "
                             "(the host name)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
