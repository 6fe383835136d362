/*
 * Builds a program's words and variables as strings, then passes them to execvpe as
 * null-terminated pointer arrays.
 */
#include "simulated_program.h"

#include <cstdlib>
#include <unistd.h>

namespace test {

SimulatedProgram simulated_program(const std::string& path,
                                   const std::map<std::string, std::string>& environment,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& wrapper) {
  SimulatedProgram program;
  program.argv = wrapper;
  program.argv.push_back(path);
  program.argv.insert(program.argv.end(), arguments.begin(), arguments.end());
  for (const auto& [name, value] : environment) program.envp.push_back(name + "=" + value);
  // A variable that is unset in the test's process is left out rather than passed on empty.
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = getenv(keep)) program.envp.push_back(std::string(keep) + "=" + value);
  return program;
}

void SimulatedProgram::exec() {
  // These pointers borrow from argv and envp, which must not change before the exec.
  std::vector<char*> words, variables;
  for (auto& word : argv) words.push_back(word.data());
  words.push_back(nullptr);
  for (auto& variable : envp) variables.push_back(variable.data());
  variables.push_back(nullptr);
  // A tool in the wrapper is looked up on PATH; the programs themselves come with a full path.
  execvpe(words[0], words.data(), variables.data());
  // Reached only when the exec fails; _exit skips the exit handlers and stdio buffers inherited
  // from the test.
  _exit(127);
}

}  // namespace test
