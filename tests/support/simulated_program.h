// The command line and the clean environment a simulated program (envmon-sim,
// envmon-publish-sim) runs with: the test's settings plus PATH and the sanitizers' options, and
// nothing else from the test's own environment.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test {

struct SimulatedProgram {
  std::vector<std::string> argv;
  std::vector<std::string> envp;  // NAME=value

  // Replaces the calling (forked) process with the program; a failed exec ends it with 127.
  [[noreturn]] void exec();
};

// `path` with `arguments`, run under a tool when `wrapper` (the tool's command line) is given.
SimulatedProgram simulated_program(const std::string& path,
                                   const std::map<std::string, std::string>& environment,
                                   const std::vector<std::string>& arguments = {},
                                   const std::vector<std::string>& wrapper = {});

}  // namespace test
