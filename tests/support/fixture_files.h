// Temporary files with given contents, removed when the fixture goes.
#pragma once

#include <string>

namespace test {

class FixtureFile {
 public:
  explicit FixtureFile(const std::string& contents);
  ~FixtureFile();
  FixtureFile(const FixtureFile&) = delete;
  FixtureFile& operator=(const FixtureFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Everything written to standard output while `action` runs.
template <class Action>
std::string captured_stdout(Action action);

}  // namespace test

#include <gtest/gtest.h>

template <class Action>
std::string test::captured_stdout(Action action) {
  testing::internal::CaptureStdout();
  action();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
