/*
 * Puts the given text in a uniquely named file under /tmp and unlinks it on destruction.
 */
#include "fixture_files.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace test {

FixtureFile::FixtureFile(const std::string& contents) {
  char name[] = "/tmp/envmon-fixture-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // Empty contents skip the write and leave an empty file; a short write counts as failure.
  if (!contents.empty() && write(fd, contents.data(), contents.size()) !=
                               static_cast<ssize_t>(contents.size()))
    throw std::runtime_error("write failed");
  close(fd);
  path_ = name;
}

FixtureFile::~FixtureFile() { unlink(path_.c_str()); }

}  // namespace test
