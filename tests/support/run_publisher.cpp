/*
 * Forks a child that becomes the publisher, collects its output streams until they end or the wall
 * limit passes, and decodes the wait status into a Run. The optional action runs partway through
 * the reading.
 */
#include "run_publisher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "simulated_program.h"

namespace test {

Run run_publisher(const std::map<std::string, std::string>& environment,
                  const PublishOptions& options) {
  SimulatedProgram program =
      simulated_program(ENVMON_PUBLISH_SIM_PATH, environment, options.arguments);
  ForkedChild child(
      [&] {
        // Runs in the child: 126 marks a failed redirection apart from the 127 of a failed exec.
        if (!options.stdout_path.empty()) {
          const int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
          close(fd);
        }
        program.exec();
      },
      ForkedChild::Errors::Captured);
  Run run;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int>(options.wall_limit_seconds * 1000));
  bool finished = true;
  if (options.action) {
    // A line counts once its line feed has arrived; if reading stops giving data before that, the
    // action still runs.
    while (std::count(run.out.begin(), run.out.end(), '\n') < options.lines_before_action) {
      if (child.read_some(run.out, deadline) != ForkedChild::Read::Data) break;
    }
    options.action(child);
  }
  finished = child.read_all_until(run.out, run.err, deadline);
  // SIGKILL cannot be caught; a run it ends shows signal 9 and keeps exit_status at -1.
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
    // A last line without a line feed still counts, while a final line feed adds no empty line.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace test
