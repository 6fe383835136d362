// Bytes as a file the board layer can open by path: an anonymous in-memory file, gone with its
// descriptor, for programs that must leave nothing behind (fuzz targets, the halt probe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

class MemoryFile {
 public:
  explicit MemoryFile(std::string_view text)
      : MemoryFile(reinterpret_cast<const uint8_t*>(text.data()), text.size()) {}
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("envmon-memory-file", 0)) {
    for (size_t done = 0; fd_ >= 0 && done < size;) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};
