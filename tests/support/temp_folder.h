// A folder of the test's own under the test's temporary directory, removed with what it holds.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace test {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = std::filesystem::temp_directory_path() / (prefix + "_XXXXXX");
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test
