// Runs the envmon-publish-sim executable as a service or a pipeline would, and captures what it
// writes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "forked_child.h"
#include "run_monitor.h"

namespace test {

struct PublishOptions {
  std::vector<std::string> arguments;
  // Standard output goes to this file instead of the pipe (for example /dev/full).
  std::string stdout_path;
  // Called once the given number of lines has arrived, with the running child (to signal it).
  int lines_before_action = 0;
  std::function<void(ForkedChild&)> action;
  double wall_limit_seconds = 60.0;
};

// envmon-publish-sim with the ENVMON_SIM_* settings added to a clean environment.
Run run_publisher(const std::map<std::string, std::string>& environment,
                  const PublishOptions& options = {});

// The lines of a run's output, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace test
