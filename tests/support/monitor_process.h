// envmon-sim as a process of its own whose standard output the test sets up (a pipe nobody reads,
// /dev/full, a closed descriptor...), with its standard error captured and its end timed.
#pragma once

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "forked_child.h"
#include "hang_limit.h"
#include "simulated_program.h"

namespace test {

class MonitorProcess {
 public:
  struct Options {
    std::map<std::string, std::string> environment;
    int standard_output = -1;  // the descriptor the monitor writes to; -1: closed
    bool ignore_sigpipe = false;
    std::vector<std::string> wrapper;  // a tool's command line before the monitor's
  };

  explicit MonitorProcess(const Options& options) : wrapped_(!options.wrapper.empty()) {
    SimulatedProgram program =
        simulated_program(ENVMON_SIM_PATH, options.environment, {}, options.wrapper);
    child_.emplace(
        [&] {
          if (options.standard_output >= 0) {
            dup2(options.standard_output, STDOUT_FILENO);
          } else {
            close(STDOUT_FILENO);
          }
          signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
          program.exec();
        },
        ForkedChild::Errors::Captured, ForkedChild::Output::Own);
  }

  pid_t pid() const { return child_->pid(); }
  // The monitor's own process: the tool's child when it runs under one.
  pid_t monitor_pid() const {
    const pid_t tool = pid();
    if (!wrapped_) return tool;
    for (const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
         std::chrono::steady_clock::now() < deadline;) {
      const std::string path =
          "/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) + "/children";
      if (FILE* file = fopen(path.c_str(), "r")) {
        int child = 0;
        const bool found = fscanf(file, "%d", &child) == 1;
        fclose(file);
        if (found) return child;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }

  // The wait status once the process has ended, or nullopt if it is still running after
  // `seconds` of wall time.
  std::optional<int> wait_for(double seconds) {
    status_ = child_->wait_until(std::chrono::steady_clock::now() +
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(seconds)));
    return status_;
  }

  // Everything written on standard error, once the process has ended.
  std::string err() {
    if (!status_) return "(still running)";
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(child_->errors(), chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    return text;
  }

  // The kernel function the monitor's main thread sleeps in ("anon_pipe_write" for a write to a
  // full pipe), or "" while it runs.
  std::string sleeps_in() const {
    FILE* file = fopen(("/proc/" + std::to_string(monitor_pid()) + "/wchan").c_str(), "r");
    if (!file) return "";
    char name[128] = "";
    if (fscanf(file, "%127s", name) != 1) name[0] = '\0';
    fclose(file);
    return name;
  }

  // Waits up to `seconds` for the main thread to sleep in a kernel function whose name holds `part`.
  bool wait_until_sleeping_in(const std::string& part, double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (sleeps_in().find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  bool wrapped_ = false;
  std::optional<ForkedChild> child_;
  std::optional<int> status_;
};

inline bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

}  // namespace test
