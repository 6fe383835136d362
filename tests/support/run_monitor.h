// Runs the envmon-sim executable as a user would, and captures what it prints.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test {

struct Run {
  std::string out;  // standard output, byte for byte
  std::string err;         // standard error after the simulated board's start line
  std::string board_line;  // that line: "envmon-sim: running on the simulated board (...)\n"
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if any
};

// Runs envmon-sim with the given ENVMON_SIM_* settings added to a clean environment. The run is
// killed after `wall_limit_seconds` so that a hang fails the test rather than the suite.
Run run_monitor(const std::map<std::string, std::string>& environment,
                double wall_limit_seconds = 60.0);
// The same, with envmon-sim run under a tool: `wrapper` is the tool's command line before it.
Run run_monitor_under(const std::vector<std::string>& wrapper,
                      const std::map<std::string, std::string>& environment,
                      double wall_limit_seconds);

// Moves the simulated program's first stderr line, which says that it runs the simulated board,
// from `err` to `board_line`, so that `err` holds what the program itself reports.
void take_board_line(Run& run);

// What the monitor prints after "Current environment: " on the simulated board, which serves its
// own /etc/issue whatever the host's says.
inline const std::string kBoardEnvironmentWord = "Raspbian";

}  // namespace test
