/*
 * Forks a child to run a given body and lets the parent read its output through pipes, signal it
 * and collect its status. The reading methods share one descriptor per stream, so each continues
 * where the last stopped. The wait status is kept once collected, and it decides whether the pid
 * may still be signalled or waited for.
 */
#include "forked_child.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test {

namespace {

// A deadline already passed gives 0, so poll looks once and returns; a negative timeout would make
// it wait for ever.
int milliseconds_until(ForkedChild::Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// One read into `into`; false once the pipe is closed (or broken).
bool drain(int fd, std::string& into) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) into.append(buffer, static_cast<size_t>(n));
  // An interrupted read counts as still open although nothing was appended, so callers simply try
  // again.
  return n > 0 || (n < 0 && errno == EINTR);
}

}  // namespace

ForkedChild::ForkedChild(const std::function<void()>& body, Errors errors, Output output) {
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (output == Output::Piped && pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (errors == Errors::Captured && pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (output == Output::Piped) {
      dup2(out_pipe[1], STDOUT_FILENO);
      close(out_pipe[0]);
      close(out_pipe[1]);
    }
    if (errors == Errors::Captured) {
      dup2(err_pipe[1], STDERR_FILENO);
      close(err_pipe[0]);
      close(err_pipe[1]);
    }
    body();
    // _exit skips the exit handlers and the stdio buffers copied from the test process, which
    // would otherwise be flushed a second time.
    _exit(3);
  }
  if (output == Output::Piped) {
    // While the parent held its own copy of the write end, reads would never see the end of the
    // output.
    close(out_pipe[1]);
    output_ = out_pipe[0];
  }
  if (errors == Errors::Captured) {
    close(err_pipe[1]);
    errors_ = err_pipe[0];
  }
}

ForkedChild::~ForkedChild() {
  if (!status_) {
    kill(pid_, SIGKILL);
    // Reaps the killed child, so that no zombie is left.
    wait();
  }
  if (output_ >= 0) close(output_);
  if (errors_ >= 0) close(errors_);
}

// Reads byte by byte so that whatever follows the text stays in the pipe for the next read.
std::string ForkedChild::read_until(const std::string& text) {
  std::string seen;
  char byte;
  while (!seen.ends_with(text) && read(output_, &byte, 1) == 1) seen += byte;
  return seen;
}

std::string ForkedChild::read_all() {
  std::string seen;
  while (drain(output_, seen)) {
  }
  return seen;
}

ForkedChild::Read ForkedChild::read_some(std::string& into, Deadline deadline) {
  while (true) {
    pollfd fd{output_, POLLIN, 0};
    const int ready = poll(&fd, 1, milliseconds_until(deadline));
    if (ready < 0 && errno != EINTR) return Read::End;
    if (ready > 0) {
      const size_t before = into.size();
      if (!drain(output_, into)) return Read::End;
      // No growth means the read was interrupted: poll again with the time that is left.
      if (into.size() > before) return Read::Data;
    } else if (ready == 0) {
      return Read::Late;
    }
  }
}

bool ForkedChild::read_all_until(std::string& out, std::string& err, Deadline deadline) {
  bool out_open = output_ >= 0, err_open = errors_ >= 0;
  while (out_open || err_open) {
    // poll ignores a negative descriptor, so a stream that has closed no longer wakes the loop
    // while the other is still open.
    pollfd fds[2] = {{out_open ? output_ : -1, POLLIN, 0}, {err_open ? errors_ : -1, POLLIN, 0}};
    const int ready = poll(fds, 2, milliseconds_until(deadline));
    if (ready == 0) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Any event counts, not just POLLIN: a hang-up without data must reach drain, whose read then
    // finds the end.
    if (fds[0].revents) out_open = drain(output_, out);
    if (fds[1].revents) err_open = drain(errors_, err);
  }
  return true;
}

void ForkedChild::signal(int number) {
  if (!status_) kill(pid_, number);
}

int ForkedChild::wait() {
  if (!status_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Kept because a child can be reaped once; later calls return this value.
    status_ = status;
  }
  return *status_;
}

std::optional<int> ForkedChild::wait_until(Deadline deadline) {
  while (!status_) {
    int status = 0;
    // WNOHANG gives 0 while the child runs. The child is checked before the clock, so one that has
    // already ended is reported even when the deadline is past.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return status_;
}

}  // namespace test
