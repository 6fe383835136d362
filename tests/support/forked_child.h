// A forked child whose standard output (and, when asked, its standard error) comes back through a
// pipe: for tests of code that never returns (the halt, the monitor itself), that must end in a
// process of its own, or that run envmon-sim.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace test {

class ForkedChild {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // Inherited: the child's errors go where the test's go, so that a sanitizer report shows.
  enum class Errors { Inherited, Captured };

  // Runs `body` in the child; a body that returns ends the child with status 3.
  explicit ForkedChild(const std::function<void()>& body, Errors errors = Errors::Inherited);
  // Kills a child that has not been waited for.
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  pid_t pid() const { return pid_; }
  int output() const { return output_; }
  // What the child writes, up to and including `text` (or to its end).
  std::string read_until(const std::string& text);
  // What the child writes until it closes its output.
  std::string read_all();

  // One read of what has arrived on the output, appended to `into`: Data, or End once the child
  // has closed its output, or Late once `deadline` has passed with nothing more.
  enum class Read { Data, End, Late };
  Read read_some(std::string& into, Deadline deadline);
  // Output and captured errors until the child closes both; false when `deadline` came first.
  bool read_all_until(std::string& out, std::string& err, Deadline deadline);

  void signal(int number);
  // Waits for the child; its wait status.
  int wait();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
  bool waited_ = false;
};

}  // namespace test
