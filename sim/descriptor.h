// What an open lgpio handle holds on the Pi: one file descriptor of the process. Here it is a
// descriptor on /dev/null, so that a handle leak shows in /proc/<pid>/fd as it would there.
#pragma once

namespace sim {

class Descriptor {
 public:
  Descriptor();  // opens one; valid() tells whether the process had one to spare
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace sim
