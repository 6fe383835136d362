#include "board.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include <lgpio.h>

namespace sim {

namespace {

// Descriptors a process holds before it opens anything: standard input, output and error.
constexpr int kStandardDescriptors = 3;
constexpr auto kWatchInterval = std::chrono::milliseconds(50);
// Watch intervals without an lgpio call, with the monitor's thread waiting for a signal all the
// while (its halt), after which board time jumps to the stop time. A thread that is only slow, on
// a busy host, is never taken for idle: it is not in a signal wait.
constexpr int kIdleIntervals = 2;

// Whether the thread sits in sigsuspend or pause: the system call it is blocked in, as the
// kernel reports it in /proc.
bool waits_for_a_signal(pid_t thread) {
  FILE* file = std::fopen(("/proc/self/task/" + std::to_string(thread) + "/syscall").c_str(), "r");
  if (!file) return false;
  long number = -1;
  const bool read = std::fscanf(file, "%ld", &number) == 1;
  std::fclose(file);
  if (!read) return false;
#ifdef SYS_pause
  if (number == SYS_pause) return true;
#endif
  return number == SYS_rt_sigsuspend;
}

std::unique_ptr<Board>& installed() {
  static std::unique_ptr<Board> current;
  return current;
}

}  // namespace

Board::Board(const Settings& settings)
    : settings_(settings),
      clock_(settings.clock),
      scene_(make_scene(settings.scene, settings.seed)) {
  if (!scene_) scene_ = make_scene("room", settings.seed);
  if (!settings.trace_path.empty() && !trace_.write_to(settings.trace_path)) {
    std::fprintf(stderr, "envmon-sim: bad setting: ENVMON_SIM_TRACE='%s': cannot be opened\n",
                 settings.trace_path.c_str());
    std::exit(2);
  }
  for (const auto& fault : settings.device_faults) bus_.add_fault(fault);
  for (const int chip : settings.gpiochips) gpiochips_[chip] = std::make_unique<GpioChip>(clock_);
  if (settings.stop_after_seconds) {
    stop_ns_ = seconds_to_ns(*settings.stop_after_seconds);
    monitor_thread_ = gettid();
    // The watcher must never take the signal itself: it is meant for the monitor's thread.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    watcher_ = std::thread([this] { watch_for_stop(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
}

Board::~Board() {
  if (watcher_.joinable()) {
    {
      std::lock_guard lock(watcher_mutex_);
      watcher_quit_ = true;
    }
    watcher_wake_.notify_all();
    watcher_.join();
  }
}

void Board::fire_stop() {
  if (!stop_fired_.exchange(true)) kill(getpid(), SIGINT);
}

void Board::watch_for_stop() {
  std::unique_lock lock(watcher_mutex_);
  if (clock_.kind() == Clock::Kind::Real) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(*stop_ns_ - clock_.now_ns());
    if (watcher_wake_.wait_until(lock, deadline, [this] { return watcher_quit_; })) return;
    // The monitor installs its SIGINT handler before its first lgpio call: a stop time that comes
    // sooner waits for that call, so that the signal never meets the default action.
    while (activity_.load() == 0)
      if (watcher_wake_.wait_for(lock, kWatchInterval, [this] { return watcher_quit_; })) return;
    fire_stop();
    return;
  }
  uint64_t seen = activity_.load();
  int idle = 0;
  while (!watcher_wake_.wait_for(lock, kWatchInterval, [this] { return watcher_quit_; })) {
    if (stop_fired_) return;
    const uint64_t now = activity_.load();
    idle = now == seen && waits_for_a_signal(monitor_thread_) ? idle + 1 : 0;
    seen = now;
    if (idle >= kIdleIntervals) {
      clock_.advance_to_ns(*stop_ns_);
      fire_stop();
      return;
    }
  }
}

void Board::touch() {
  ++activity_;
  if (stop_ns_ && clock_.kind() == Clock::Kind::Virtual && !stop_fired_ &&
      clock_.now_ns() >= *stop_ns_)
    fire_stop();
}

void Board::sleep(double seconds) {
  touch();
  if (!stop_ns_ || stop_fired_ || clock_.kind() == Clock::Kind::Real) {
    clock_.sleep(seconds);
    return;
  }
  // Board time passes the stop time inside this sleep: the signal comes at that moment, and the
  // sleep runs to its end as a real one would.
  const int64_t end = clock_.now_ns() + seconds_to_ns(seconds);
  if (end >= *stop_ns_) {
    clock_.advance_to_ns(*stop_ns_);
    fire_stop();
  }
  clock_.advance_to_ns(end);
}

void Board::spend_bus_time(std::span<const Message> messages) {
  if (clock_.kind() != Clock::Kind::Virtual) return;
  // Each message: a start (or repeated start) and the address byte; nine bits per byte with its
  // acknowledge; one stop at the end.
  constexpr int64_t kBitNs = 10000;  // 100 kHz
  int64_t bits = 1;
  for (const auto& message : messages) {
    const size_t bytes = message.kind == Message::Kind::Write ? message.bytes.size()
                                                              : message.read_length;
    bits += 1 + 9 * static_cast<int64_t>(1 + bytes);
  }
  clock_.advance_to_ns(clock_.now_ns() + bits * kBitNs);
  touch();
}

int Board::allocate(Handle handle) {
  std::lock_guard lock(handles_mutex_);
  if (descriptors_in_use() >= settings_.descriptor_limit || !handle.descriptor.valid()) return -1;
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (!handles_[i]) {
      handles_[i] = std::move(handle);
      return static_cast<int>(i);
    }
  }
  handles_.push_back(std::move(handle));
  return static_cast<int>(handles_.size() - 1);
}

int Board::release(int handle, Handle::Kind kind) {
  std::lock_guard lock(handles_mutex_);
  if (!holds(handle, kind)) return LG_BAD_HANDLE;
  handles_[handle].reset();
  return LG_OKAY;
}

int Board::open_i2c(int bus, int address, int flags) {
  if (bus != 1) return LG_BAD_I2C_BUS;
  if (address < 0 || address > 0x7F) return LG_BAD_I2C_ADDR;
  if (flags != 0) return LG_BAD_I2C_FLAGS;
  if (settings_.bus_absent) return LG_I2C_OPEN_FAILED;
  const int handle = allocate({Handle::Kind::I2c, address, Descriptor()});
  return handle < 0 ? LG_I2C_OPEN_FAILED : handle;
}

int Board::open_gpiochip(int chip) {
  if (chip < 0) return LG_BAD_GPIOCHIP;
  if (!gpiochips_.contains(chip)) return LG_CANNOT_OPEN_CHIP;
  const int handle = allocate({Handle::Kind::GpioChip, chip, Descriptor()});
  return handle < 0 ? LG_CANNOT_OPEN_CHIP : handle;
}

int Board::close_i2c(int handle) { return release(handle, Handle::Kind::I2c); }
int Board::close_gpiochip(int handle) {
  GpioChip* chip = gpiochip_at_handle(handle);
  if (chip) chip->release_all(handle);
  return release(handle, Handle::Kind::GpioChip);
}

GpioChip* Board::gpiochip(int number) {
  const auto found = gpiochips_.find(number);
  return found == gpiochips_.end() ? nullptr : found->second.get();
}

GpioChip* Board::gpiochip_at_handle(int handle) {
  const auto number = gpiochip_number(handle);
  return number ? gpiochip(*number) : nullptr;
}

bool Board::holds(int handle, Handle::Kind kind) const {
  return handle >= 0 && handle < static_cast<int>(handles_.size()) && handles_[handle] &&
         handles_[handle]->kind == kind;
}

std::optional<int> Board::target_of(int handle, Handle::Kind kind) const {
  std::lock_guard lock(handles_mutex_);
  if (!holds(handle, kind)) return std::nullopt;
  return handles_[handle]->target;
}

std::optional<int> Board::i2c_address(int handle) const { return target_of(handle, Handle::Kind::I2c); }

std::optional<int> Board::gpiochip_number(int handle) const {
  return target_of(handle, Handle::Kind::GpioChip);
}

int Board::descriptors_in_use() const {
  int open = kStandardDescriptors;
  for (const auto& handle : handles_) open += handle.has_value();
  return open;
}

int Board::open_descriptors() const {
  std::lock_guard lock(handles_mutex_);
  return descriptors_in_use();
}

Board& board() {
  auto& current = installed();
  if (!current) install_board(settings_from_environment());
  return *current;
}

Board& install_board(const Settings& settings, Population population) {
  auto& current = installed();
  current.reset();
  current = std::make_unique<Board>(settings);
  if (population == Population::Standard) populate_standard_board(*current);
  return *current;
}

}  // namespace sim
