#include "run_publisher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>

namespace test {

Run run_publisher(const std::map<std::string, std::string>& environment,
                  const PublishOptions& options) {
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = getenv(keep)) variables.push_back(std::string(keep) + "=" + value);
  std::vector<std::string> command{ENVMON_PUBLISH_SIM_PATH};
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());

  ForkedChild child(
      [&] {
        if (!options.stdout_path.empty()) {
          const int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
          close(fd);
        }
        std::vector<char*> envp, argv;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        for (auto& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
      },
      ForkedChild::Errors::Captured);
  Run run;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int>(options.wall_limit_seconds * 1000));
  bool finished = true;
  if (options.action) {
    while (std::count(run.out.begin(), run.out.end(), '\n') < options.lines_before_action) {
      if (child.read_some(run.out, deadline) != ForkedChild::Read::Data) break;
    }
    options.action(child);
  }
  finished = child.read_all_until(run.out, run.err, deadline);
  if (!finished) child.signal(SIGKILL);
  const int status = child.wait();
  take_board_line(run);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace test
