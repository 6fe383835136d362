// The monitor's bring-up on a host whose issue file halts it, on the simulated board's real
// clock: the bench measures the processor time it uses while it waits for SIGINT.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "DEV_Config.h"
#include "board.h"
#include "memory_file.h"

namespace {

void record_interrupt(int) { DEV_Exit_Requested = 1; }

}  // namespace

int main() {
  signal(SIGINT, record_interrupt);
  const MemoryFile cpuinfo("Model\t: Raspberry Pi 4 Model B\n"), issue("Arch Linux\n");
  sim::install_board(sim::Settings{});
  DEV_ModuleInit_Files(cpuinfo.path(), issue.path());
  return 1;  // the halt never returns
}
