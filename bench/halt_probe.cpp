// The monitor's bring-up on a host whose issue file halts it, on the simulated board's real
// clock: the bench measures the processor time it uses while it waits for SIGINT.
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "DEV_Config.h"
#include "board.h"

namespace {

void record_interrupt(int) { DEV_Exit_Requested = 1; }

std::string write_file(const std::string& name, const std::string& contents) {
  const std::string path = "/tmp/envmon-halt-probe-" + std::to_string(getpid()) + "-" + name;
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return path;
  std::fputs(contents.c_str(), file);
  std::fclose(file);
  return path;
}

}  // namespace

int main() {
  signal(SIGINT, record_interrupt);
  const auto cpuinfo = write_file("cpuinfo", "Model\t: Raspberry Pi 4 Model B\n");
  const auto issue = write_file("issue", "Arch Linux\n");
  sim::install_board(sim::Settings{});
  DEV_ModuleInit_Files(cpuinfo.c_str(), issue.c_str());
  return 1;  // the halt never returns
}
