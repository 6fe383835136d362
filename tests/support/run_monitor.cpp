/*
 * Runs the simulated monitor in a forked child until it ends or its time is up, and returns its
 * output and the way it ended as a Run. The output is read before the child is waited for, and the
 * simulated board's start line is then moved out of the standard error into a field of its own.
 */
#include "run_monitor.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>

#include "forked_child.h"
#include "simulated_program.h"

namespace test {

Run run_monitor(const std::map<std::string, std::string>& environment, double wall_limit_seconds) {
  return run_monitor_under({}, environment, wall_limit_seconds);
}

Run run_monitor_under(const std::vector<std::string>& wrapper,
                      const std::map<std::string, std::string>& environment,
                      double wall_limit_seconds) {
  SimulatedProgram program = simulated_program(ENVMON_SIM_PATH, environment, {}, wrapper);
  ForkedChild child([&] { program.exec(); }, ForkedChild::Errors::Captured);
  Run run;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(wall_limit_seconds * 1000));
  // A run that outlasts the limit is killed, so the wait below can finish and SIGKILL shows up in
  // run.signal.
  if (!child.read_all_until(run.out, run.err, deadline)) child.signal(SIGKILL);
  const int status = child.wait();
  take_board_line(run);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Only the first line is looked at, and without the marker the Run is left as it was.
void take_board_line(Run& run) {
  const size_t end = run.err.find('\n');
  const std::string_view first = std::string_view(run.err).substr(0, end);
  if (first.find(": running on the simulated board (") == std::string_view::npos) return;
  // The line feed goes with the line; when there is none, the whole text is the line.
  run.board_line = run.err.substr(0, end == std::string::npos ? end : end + 1);
  run.err.erase(0, run.board_line.size());
}

}  // namespace test
