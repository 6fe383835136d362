#include "publisher_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test {

PublisherProcess::PublisherProcess(const std::map<std::string, std::string>& environment,
                                   const std::vector<std::string>& arguments) {
  char path[] = "/tmp/envmon-publish-err-XXXXXX";
  const int err = mkstemp(path);
  if (err < 0) throw std::runtime_error("mkstemp failed");
  err_path_ = path;
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = getenv(keep)) variables.push_back(std::string(keep) + "=" + value);
  std::vector<std::string> command{ENVMON_PUBLISH_SIM_PATH};
  command.insert(command.end(), arguments.begin(), arguments.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv, envp;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(err);
}

PublisherProcess::~PublisherProcess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unlink(err_path_.c_str());
}

void PublisherProcess::Signal(int number) {
  if (!status_) kill(pid_, number);
}

std::string PublisherProcess::err() const {
  std::ifstream file(err_path_);
  std::ostringstream contents;
  contents << file.rdbuf();
  std::string text = contents.str();
  if (text.starts_with("envmon-publish-sim: running on the simulated board")) {
    const size_t end = text.find('\n');
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
  }
  return text;
}

bool PublisherProcess::WaitForErr(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (err().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<int> PublisherProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return status_;
}

}  // namespace test
