#include "stop_watcher.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace sim {

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(50);
// Watch intervals in a row in which the monitor's thread looked idle, after which board time
// jumps to the stop time.
constexpr int kIdleIntervals = 3;

// What another thread can see of the monitor's thread without asking the kernel which system call
// it sits in (under qemu-user that shows the host's numbers, not the target's).
struct ThreadSnapshot {
  uint32_t activity = 0;   // lgpio calls so far
  int64_t cpu_ns = -1;     // processor time the thread has used
  bool sleeping = false;   // in an interruptible wait, not running or waiting to run
  bool output_full = false;  // standard output or error would block a write
};

int64_t cpu_ns(pthread_t thread) {
  clockid_t clock;
  timespec used{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
  return static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
}

// The state letter of /proc/<pid>/task/<tid>/stat: the field after the command name in
// parentheses, which may itself hold spaces and parentheses.
bool in_interruptible_sleep(pid_t tid) {
  FILE* file = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
  if (!file) return false;
  char line[512];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return false;
  const std::string text(line);
  const size_t end_of_name = text.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < text.size() &&
         text[end_of_name + 2] == 'S';
}

// A monitor blocked in writing its report to a reader that lags is busy, not idle.
bool output_full() {
  pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {STDERR_FILENO, POLLOUT, 0}};
  if (poll(fds, 2, 0) < 0) return false;
  for (const auto& fd : fds)
    if (!(fd.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))) return true;
  return false;
}

ThreadSnapshot snapshot(const std::atomic<uint32_t>& activity, pid_t tid, pthread_t thread) {
  ThreadSnapshot now;
  now.activity = activity.load();
  now.cpu_ns = cpu_ns(thread);
  now.sleeping = in_interruptible_sleep(tid);
  now.output_full = output_full();
  return now;
}

// Idle across an interval: no lgpio call and not a nanosecond of processor time since the last
// look, and now asleep with nothing to write. A thread that is only slow on a busy host is waiting
// to run, not asleep; one that did anything at all used processor time.
bool idle_since(const ThreadSnapshot& before, const ThreadSnapshot& now) {
  return now.activity == before.activity && now.cpu_ns >= 0 && now.cpu_ns == before.cpu_ns &&
         now.sleeping && !now.output_full;
}

// A stop that could never fire is a bad setting: reported, and status 2.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s: ENVMON_SIM_STOP_AFTER cannot be kept: the stop watcher %s\n",
               program_invocation_short_name, why.c_str());
  std::exit(2);
}

}  // namespace

StopWatcher::StopWatcher(Clock& clock, const std::atomic<uint32_t>& activity, int64_t stop_ns)
    : clock_(clock),
      activity_(activity),
      stop_ns_(stop_ns),
      monitor_tid_(gettid()),
      monitor_thread_(pthread_self()) {
  // The watcher must never take the signal itself: it is meant for the monitor's thread.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  // On the virtual clock the watcher tells an idle monitor by its thread's state: without it the
  // stop would never come to a monitor that waits for a signal.
  const std::string stat_path = "/proc/self/task/" + std::to_string(monitor_tid_) + "/stat";
  if (clock_.kind() == Clock::Kind::Virtual) {
    FILE* file = std::fopen(stat_path.c_str(), "r");
    if (!file) fail("cannot open " + stat_path + ": " + std::strerror(errno));
    std::fclose(file);
  }
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (const std::system_error& error) {
    fail(std::string("cannot start its thread: ") + error.what());
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

StopWatcher::~StopWatcher() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StopWatcher::fire() {
  if (!fired_.exchange(true)) kill(getpid(), SIGINT);
}

void StopWatcher::check() {
  if (clock_.kind() == Clock::Kind::Virtual && !fired_ && clock_.now_ns() >= stop_ns_) fire();
}

void StopWatcher::sleep(double seconds) {
  if (fired_ || clock_.kind() == Clock::Kind::Real) {
    clock_.sleep(seconds);
    return;
  }
  const int64_t end = clock_.now_ns() + seconds_to_ns(seconds);
  if (end >= stop_ns_) {
    clock_.advance_to_ns(stop_ns_);
    fire();
  }
  clock_.advance_to_ns(end);
}

void StopWatcher::watch() {
  std::unique_lock lock(mutex_);
  if (clock_.kind() == Clock::Kind::Real) {
    watch_real_clock(lock);
  } else {
    watch_virtual_clock(lock);
  }
}

void StopWatcher::watch_real_clock(std::unique_lock<std::mutex>& lock) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(stop_ns_ - clock_.now_ns());
  if (wake_.wait_until(lock, deadline, [this] { return quit_; })) return;
  // The monitor installs its SIGINT handler before its first lgpio call: a stop time that comes
  // sooner waits for that call, so that the signal never meets the default action.
  while (activity_.load() == 0)
    if (wake_.wait_for(lock, kWatchInterval, [this] { return quit_; })) return;
  fire();
}

void StopWatcher::watch_virtual_clock(std::unique_lock<std::mutex>& lock) {
  ThreadSnapshot before = snapshot(activity_, monitor_tid_, monitor_thread_);
  int idle = 0;
  while (!wake_.wait_for(lock, kWatchInterval, [this] { return quit_; })) {
    if (fired_) return;
    const ThreadSnapshot now = snapshot(activity_, monitor_tid_, monitor_thread_);
    idle = idle_since(before, now) ? idle + 1 : 0;
    before = now;
    if (idle >= kIdleIntervals) {
      clock_.advance_to_ns(stop_ns_);
      fire();
      return;
    }
  }
}

}  // namespace sim
