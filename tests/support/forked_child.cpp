#include "forked_child.h"

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

ForkedChild::ForkedChild(const std::function<void()>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    body();
    _exit(3);
  }
  close(pipe_ends[1]);
  output_ = pipe_ends[0];
}

ForkedChild::~ForkedChild() {
  if (!waited_) {
    kill(pid_, SIGKILL);
    wait();
  }
  close(output_);
}

std::string ForkedChild::read_until(const std::string& text) {
  std::string seen;
  char byte;
  while (!seen.ends_with(text) && read(output_, &byte, 1) == 1) seen += byte;
  return seen;
}

std::string ForkedChild::read_all() {
  std::string seen;
  char chunk[4096];
  for (ssize_t n; (n = read(output_, chunk, sizeof chunk)) > 0;) seen.append(chunk, static_cast<size_t>(n));
  return seen;
}

int ForkedChild::wait() {
  int status = 0;
  waitpid(pid_, &status, 0);
  waited_ = true;
  return status;
}

}  // namespace test
