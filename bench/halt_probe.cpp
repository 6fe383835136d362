// The monitor's bring-up on a host whose issue file halts it, on the simulated board's real
// clock: the bench measures the processor time it uses while it waits for SIGINT.
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "DEV_Config.h"
#include "board.h"

namespace {

void record_interrupt(int) { DEV_Exit_Requested = 1; }

// An in-memory file with the given contents, opened by path; nothing is left behind.
std::string memory_file(const std::string& contents) {
  const int fd = memfd_create("halt-probe", 0);
  if (fd < 0 || write(fd, contents.data(), contents.size()) < 0) return "/nonexistent";
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

int main() {
  signal(SIGINT, record_interrupt);
  const auto cpuinfo = memory_file("Model\t: Raspberry Pi 4 Model B\n");
  const auto issue = memory_file("Arch Linux\n");
  sim::install_board(sim::Settings{});
  DEV_ModuleInit_Files(cpuinfo.c_str(), issue.c_str());
  return 1;  // the halt never returns
}
