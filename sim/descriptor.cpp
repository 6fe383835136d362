/*
 * Owns one /dev/null descriptor per object. A move hands it over and leaves -1 behind, so the same
 * descriptor is not closed twice.
 */
#include "descriptor.h"

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace sim {

Descriptor::Descriptor() : fd_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace sim
