// envmon-sim on the virtual clock for many report cycles: descriptors (every lgpio handle holds
// one) and resident memory are the same after the last cycle as after the tenth, and every block
// is well-formed. `make soak` runs a million cycles; the suite runs ENVMON_SOAK_CYCLES or 20,000.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(Soak, HandlesDescriptorsAndMemoryStayFlatOverManyCycles) {
  const long cycles = cycles_to_run();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("ENVMON_SIM_CLOCK", "virtual", 1);
    setenv("ENVMON_SIM_SCENE", "room", 1);
    char* argv[] = {const_cast<char*>(ENVMON_SIM_PATH), nullptr};
    execv(ENVMON_SIM_PATH, argv);
    _exit(127);
  }
  close(out[1]);

  std::string pending;
  long blocks = 0, malformed = 0;
  Usage tenth, last;
  char chunk[1 << 16];
  while (blocks < cycles) {
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    // Every block but the one still arriving is complete.
    size_t start = pending.find(test::kSeparator);
    for (size_t next; start != std::string::npos &&
                      (next = pending.find(test::kSeparator, start + 1)) != std::string::npos;
         start = next) {
      if (!test::well_formed_block(std::string_view(pending).substr(start, next - start))) {
        if (++malformed == 1) ADD_FAILURE() << pending.substr(start, next - start);
      }
      ++blocks;
      if (blocks == 10 || blocks == cycles) {
        (blocks == 10 ? tenth : last) = usage_of(child);
        kill(child, blocks == cycles ? SIGINT : SIGCONT);
        if (blocks == cycles) kill(child, SIGCONT);
      }
      if (blocks == cycles) break;
    }
    pending.erase(0, start == std::string::npos ? pending.size() : start);
  }
  while (read(out[0], chunk, sizeof chunk) > 0) {
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_EQ(blocks, cycles);
  EXPECT_EQ(malformed, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(tenth.descriptors, 3);
  EXPECT_EQ(last.descriptors, tenth.descriptors);
#if !defined(__SANITIZE_ADDRESS__) && !defined(ENVMON_RESIDENT_MEMORY_IS_EMULATOR)
  // AddressSanitizer holds freed memory back in quarantine, and under qemu-user the resident
  // memory is the emulator's, so it only tells in a plain native build.
  EXPECT_EQ(last.resident_kib, tenth.resident_kib);
#endif
  RecordProperty("resident_kib", std::to_string(last.resident_kib));
}

}  // namespace
