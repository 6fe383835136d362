#include "run_monitor.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "forked_child.h"

namespace test {

Run run_monitor(const std::map<std::string, std::string>& environment, double wall_limit_seconds) {
  return run_monitor_under({}, environment, wall_limit_seconds);
}

Run run_monitor_under(const std::vector<std::string>& wrapper,
                      const std::map<std::string, std::string>& environment,
                      double wall_limit_seconds) {
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  if (const char* path = getenv("PATH")) variables.push_back(std::string("PATH=") + path);
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = getenv(keep)) variables.push_back(std::string(keep) + "=" + value);
  std::vector<std::string> command = wrapper;
  command.push_back(ENVMON_SIM_PATH);

  ForkedChild child(
      [&] {
        std::vector<char*> envp, argv;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        for (auto& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
      },
      ForkedChild::Errors::Captured);
  Run run;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(wall_limit_seconds * 1000));
  if (!child.read_all_until(run.out, run.err, deadline)) child.signal(SIGKILL);
  const int status = child.wait();
  take_board_line(run);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

void take_board_line(Run& run) {
  const size_t end = run.err.find('\n');
  const std::string_view first = std::string_view(run.err).substr(0, end);
  if (first.find(": running on the simulated board (") == std::string_view::npos) return;
  run.board_line = run.err.substr(0, end == std::string::npos ? end : end + 1);
  run.err.erase(0, run.board_line.size());
}

}  // namespace test
