/*
 * Writes each record's text and a newline with poll and write, looping until the last byte is out
 * or the give-up descriptor wakes it. ThreadedOutput's worker makes the call, so blocking here
 * holds up only that thread.
 */
#include "outputs/json_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace publisher {

std::optional<OutputEnd> JsonLinesDelivery::Deliver(const Reading&, const std::string& text,
                                                    int give_up_fd) {
  const std::string line = text + "\n";
  size_t written = 0;
  while (written < line.size()) {
    pollfd ready[2] = {{fd_, POLLOUT, 0}, {give_up_fd, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return OutputEnd{OutputEnd::Reason::kWriteFailed, errno};
    }
    // Checked before the write, so giving up wins even when fd_ is writable; a line already begun
    // is then left cut short.
    if (ready[1].revents != 0) return std::nullopt;
    const ssize_t n = write(fd_, line.data() + written, line.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0 && errno == EPIPE) return OutputEnd{OutputEnd::Reason::kReaderGone, EPIPE};
    // A write that returns 0 sets no errno, so EIO takes its place.
    return OutputEnd{OutputEnd::Reason::kWriteFailed, n < 0 ? errno : EIO};
  }
  return std::nullopt;
}

std::unique_ptr<Output> MakeJsonLinesOutput(int fd, std::size_t capacity) {
  return std::make_unique<ThreadedOutput>(
      std::make_unique<JsonLinesDelivery>(fd),
      ThreadedOutputSettings{.name = "standard output", .capacity = capacity});
}

}  // namespace publisher
