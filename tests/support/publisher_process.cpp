/*
 * Starts the program in a forked child whose standard error goes to a temporary file, then follows
 * it through that file and through child_. err() reads the whole file afresh on each call, and
 * WaitForErr polls it, so text written before the wait began is found as well. The file stays
 * until the destructor removes it.
 */
#include "publisher_process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run_monitor.h"
#include "simulated_program.h"

namespace test {

PublisherProcess::PublisherProcess(const std::map<std::string, std::string>& environment,
                                   const std::vector<std::string>& arguments, int stdout_fd) {
  char path[] = "/tmp/envmon-publish-err-XXXXXX";
  const int err = mkstemp(path);
  if (err < 0) throw std::runtime_error("mkstemp failed");
  err_path_ = path;
  SimulatedProgram program = simulated_program(ENVMON_PUBLISH_SIM_PATH, environment, arguments);
  child_.emplace(
      [&] {
        // Descriptors 1 and 2 must be in place before exec, which replaces the process but keeps
        // them.
        dup2(stdout_fd >= 0 ? stdout_fd : open("/dev/null", O_WRONLY), STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        program.exec();
      },
      ForkedChild::Errors::Inherited, ForkedChild::Output::Own);
  close(err);
}

// The child, still running, is killed when `child_` goes.
PublisherProcess::~PublisherProcess() { unlink(err_path_.c_str()); }

void PublisherProcess::Signal(int number) { child_->signal(number); }

std::string PublisherProcess::err() const {
  std::ifstream file(err_path_);
  std::ostringstream contents;
  contents << file.rdbuf();
  // take_board_line works on a Run, so a temporary one carries the text through it.
  Run run;
  run.err = contents.str();
  take_board_line(run);
  return run.err;
}

bool PublisherProcess::WaitForErr(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The text is looked for before the clock, so even a limit of zero gets one check.
  while (err().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<int> PublisherProcess::Wait(std::chrono::milliseconds limit) {
  return child_->wait_until(std::chrono::steady_clock::now() + limit);
}

}  // namespace test
