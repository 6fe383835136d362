// envmon-sim as a process of its own whose standard output the test sets up (a pipe nobody reads,
// /dev/full, a closed descriptor...), with its standard error captured and its end timed.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test {

class MonitorProcess {
 public:
  struct Options {
    std::map<std::string, std::string> environment;
    int standard_output = -1;  // the descriptor the monitor writes to; -1: closed
    bool ignore_sigpipe = false;
    std::vector<std::string> wrapper;  // a tool's command line before the monitor's
  };

  explicit MonitorProcess(const Options& options) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> variables;
    for (const auto& [name, value] : options.environment) variables.push_back(name + "=" + value);
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = getenv(keep)) variables.push_back(std::string(keep) + "=" + value);
    std::vector<std::string> command = options.wrapper;
    command.push_back(ENVMON_SIM_PATH);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(err[1], STDERR_FILENO);
      if (options.standard_output >= 0) {
        dup2(options.standard_output, STDOUT_FILENO);
      } else {
        close(STDOUT_FILENO);
      }
      signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
      std::vector<char*> argv, envp;
      for (auto& word : command) argv.push_back(word.data());
      argv.push_back(nullptr);
      for (auto& variable : variables) envp.push_back(variable.data());
      envp.push_back(nullptr);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(err[1]);
    err_ = err[0];
    wrapped_ = !options.wrapper.empty();
  }

  ~MonitorProcess() {
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(err_);
  }
  MonitorProcess(const MonitorProcess&) = delete;
  MonitorProcess& operator=(const MonitorProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The monitor's own process: the tool's child when it runs under one.
  pid_t monitor_pid() const {
    if (!wrapped_) return pid_;
    for (int tries = 0; tries < 5000; ++tries) {
      const std::string path =
          "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else if (std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    return status_;
  }

  // Everything written on standard error, once the process has ended.
  std::string err() {
    if (!status_) return "(still running)";
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(err_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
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
  pid_t pid_ = -1;
  int err_ = -1;
  bool wrapped_ = false;
  std::optional<int> status_;
};

inline bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

}  // namespace test
