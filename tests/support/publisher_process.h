// envmon-publish-sim running in the background as a service runs it, for tests that act on it
// while it runs (start or kill its broker, signal it). Its standard error goes to a file the test
// can read at any time; standard output to /dev/null, or to a descriptor the test gives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forked_child.h"
#include "hang_limit.h"

namespace test {

class PublisherProcess {
 public:
  // envmon-publish-sim with `arguments` and the ENVMON_* settings in a clean environment, its
  // standard output on `stdout_fd` (-1: /dev/null).
  PublisherProcess(const std::map<std::string, std::string>& environment,
                   const std::vector<std::string>& arguments, int stdout_fd = -1);
  // Kills it when it is still running.
  ~PublisherProcess();
  PublisherProcess(const PublisherProcess&) = delete;
  PublisherProcess& operator=(const PublisherProcess&) = delete;

  pid_t pid() const { return child_->pid(); }
  void Signal(int number);
  // Its standard error so far, without the simulated board's start line.
  std::string err() const;
  // Waits until a stderr line holds `text`.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds limit = kHangLimit);
  // The wait status once it has ended, or nullopt when it still runs after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit = kHangLimit);

 private:
  std::string err_path_;
  std::optional<ForkedChild> child_;
};

}  // namespace test
