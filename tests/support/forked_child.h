// A forked child whose standard output comes back through a pipe: for tests of code that never
// returns (the halt, the monitor itself) or that must end in a process of its own.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace test {

class ForkedChild {
 public:
  // Runs `body` in the child; a body that returns ends the child with status 3.
  explicit ForkedChild(const std::function<void()>& body);
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  pid_t pid() const { return pid_; }
  int output() const { return output_; }
  // What the child writes, up to and including `text` (or to its end).
  std::string read_until(const std::string& text);
  // What the child writes until it closes its output.
  std::string read_all();
  // Waits for the child; its wait status.
  int wait();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool waited_ = false;
};

}  // namespace test
