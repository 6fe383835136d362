// envmon-sim on the virtual clock for many report cycles: descriptors (every lgpio handle holds
// one) and resident memory are the same after the last cycle as after the tenth, and every block
// is well-formed, within a wall-clock limit. `make soak` runs a million cycles; the suite runs
// ENVMON_SOAK_CYCLES or 20,000.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "forked_child.h"
#include "report_format.h"

namespace {

struct Usage {
  int descriptors = 0;
  long resident_kib = 0;
};

// Read with the process stopped, so that it is not caught halfway through a cycle's allocations.
Usage usage_of(pid_t pid) {
  kill(pid, SIGSTOP);
  Usage usage;
  const std::string proc = "/proc/" + std::to_string(pid);
  if (DIR* fds = opendir((proc + "/fd").c_str())) {
    while (readdir(fds)) ++usage.descriptors;
    closedir(fds);
  }
  std::ifstream status(proc + "/status");
  for (std::string key; status >> key;) {
    if (key == "VmRSS:") status >> usage.resident_kib;
  }
  return usage;
}

long cycles_to_run() {
  const char* setting = std::getenv("ENVMON_SOAK_CYCLES");
  return setting ? std::atol(setting) : 20000;
}

// The run is bounded, so that a monitor that stops reporting (or never starts) fails the test
// instead of hanging it: a minute, and half a millisecond per cycle on top (a plain build runs
// about forty cycles a millisecond, emulated or sanitized builds a good deal fewer).
std::chrono::milliseconds wall_limit(long cycles) {
  return std::chrono::milliseconds(60000 + cycles / 2);
}

TEST(Soak, HandlesDescriptorsAndMemoryStayFlatOverManyCycles) {
  const long cycles = cycles_to_run();
  const auto limit = wall_limit(cycles);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  test::ForkedChild child([] {
    setenv("ENVMON_SIM_CLOCK", "virtual", 1);
    setenv("ENVMON_SIM_SCENE", "room", 1);
    char* argv[] = {const_cast<char*>(ENVMON_SIM_PATH), nullptr};
    execv(ENVMON_SIM_PATH, argv);
    _exit(127);
  });

  std::string pending;
  long blocks = 0, malformed = 0;
  Usage tenth, last;
  bool late = false;
  while (blocks < cycles) {
    const auto read = child.read_some(pending, deadline);
    if (read == test::ForkedChild::Read::Late) late = true;
    if (read != test::ForkedChild::Read::Data) break;
    // Every block but the one still arriving is complete.
    const auto complete = test::complete_blocks(pending);
    for (const auto block : complete.blocks) {
      if (!test::parse_block(block)) {
        if (++malformed == 1) ADD_FAILURE() << block;
      }
      ++blocks;
      if (blocks == 10 || blocks == cycles) {
        (blocks == 10 ? tenth : last) = usage_of(child.pid());
        child.signal(blocks == cycles ? SIGINT : SIGCONT);
        if (blocks == cycles) child.signal(SIGCONT);
      }
      if (blocks == cycles) break;
    }
    pending.erase(0, complete.consumed);
  }
  if (late) {
    child.signal(SIGKILL);
    FAIL() << "envmon-sim gave " << blocks << " of " << cycles << " blocks in the "
           << limit.count() / 1000.0 << " s allowed, and was killed";
  }
  child.read_all();
  const int status = child.wait();

  EXPECT_EQ(blocks, cycles);
  EXPECT_EQ(malformed, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(tenth.descriptors, 3);
  EXPECT_EQ(last.descriptors, tenth.descriptors);
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer holds freed memory back in quarantine, so resident memory only tells in a
  // plain build.
  EXPECT_EQ(last.resident_kib, tenth.resident_kib);
#endif
  RecordProperty("resident_kib", std::to_string(last.resident_kib));
}

}  // namespace
