// A forked child whose standard output (unless it sets up its own) and, when asked, its standard
// error come back through a pipe: for tests of code that never returns (the halt, the monitor
// itself), that must end in a process of its own, or that run a simulated program.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace test {

class ForkedChild {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // Inherited: the child's errors go where the test's go, so that a sanitizer report shows.
  enum class Errors { Inherited, Captured };
  // Own: the body points standard output where the test wants it, and there is no pipe to read.
  enum class Output { Piped, Own };

  // Runs `body` in the child; a body that returns ends the child with status 3.
  explicit ForkedChild(const std::function<void()>& body, Errors errors = Errors::Inherited,
                       Output output = Output::Piped);
  // Kills a child that has not been waited for.
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  pid_t pid() const { return pid_; }
  int output() const { return output_; }
  // The read end of the captured standard error.
  int errors() const { return errors_; }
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

  // Does nothing once the child has been waited for, when its pid may belong to another process.
  void signal(int number);
  // Waits for the child; its wait status.
  int wait();
  // Its wait status once it has ended, or nullopt when it still runs at `deadline`.
  std::optional<int> wait_until(Deadline deadline);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::optional<int> status_;
};

}  // namespace test
