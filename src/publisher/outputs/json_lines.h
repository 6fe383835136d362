// JSON Lines: one record per line on a descriptor (standard output), on a thread of its own so that
// a reader that stalls holds up neither the cycle nor the other outputs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "outputs/threaded_output.h"

namespace publisher {

// Each line written whole. EINTR and EAGAIN wait and try again; EPIPE is the reader gone, any
// other error a failure.
class JsonLinesDelivery : public BlockingDelivery {
 public:
  explicit JsonLinesDelivery(int fd) : fd_(fd) {}
  bool NeedsText() const override { return true; }
  std::optional<OutputEnd> Deliver(const Reading& reading, const std::string& text,
                                   int give_up_fd) override;

 private:
  int fd_;
};

// JSON Lines on `fd`, with the records of a stalled reader queued up to `capacity`.
std::unique_ptr<Output> MakeJsonLinesOutput(int fd, std::size_t capacity = 3600);

}  // namespace publisher
