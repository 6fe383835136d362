// The simulated board: I2C bus 1, the GPIO chips, the clock, the scene, the trace, the faults and
// lgpio's handle table. The lgpio functions in lgpio.cpp are thin routes into it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "clock.h"
#include "descriptor.h"
#include "gpio_chip.h"
#include "i2c_bus.h"
#include "scene.h"
#include "settings.h"
#include "trace.h"

namespace sim {

class Board {
 public:
  // A board with an empty bus; install_board or board() put the standard chips on it.
  explicit Board(const Settings& settings);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const Settings& settings() const { return settings_; }
  Clock& clock() { return clock_; }
  const Clock& clock() const { return clock_; }
  const Scene& scene() const { return *scene_; }
  void set_scene(std::unique_ptr<Scene> scene) { scene_ = std::move(scene); }
  Trace& trace() { return trace_; }
  I2cBus& bus() { return bus_; }
  // The GPIO chip the kernel offers under `number`, or nullptr.
  GpioChip* gpiochip(int number);
  // The GPIO chip behind an open chip handle, or nullptr.
  GpioChip* gpiochip_at_handle(int handle);

  // Every lgpio call passes here first: it marks the board busy and, on the virtual clock, raises
  // the stop signal once board time has reached it.
  void touch();
  void sleep(double seconds);
  // On the virtual clock a transfer takes the time its bits need on a 100 kHz bus; on the real
  // clock the host's own time passes.
  void spend_bus_time(std::span<const Message> messages);

  // The handle table. Every open hands out a new handle (the lowest free number) and takes a file
  // descriptor; opens beyond the descriptor limit fail as they would on the Pi.
  int open_i2c(int bus, int address, int flags);
  int open_gpiochip(int chip);
  int close_i2c(int handle);
  // Closing a chip handle releases the lines claimed through it.
  int close_gpiochip(int handle);
  // The address behind an open I2C handle, or nullopt.
  std::optional<int> i2c_address(int handle) const;
  // The chip number behind an open GPIO chip handle, or nullopt.
  std::optional<int> gpiochip_number(int handle) const;
  int open_descriptors() const;

 private:
  struct Handle {
    enum class Kind { I2c, GpioChip };
    Kind kind;
    int target;  // I2C address or GPIO chip number
    Descriptor descriptor;
  };
  int allocate(Handle handle);
  int release(int handle, Handle::Kind kind);
  // With handles_mutex_ held:
  bool holds(int handle, Handle::Kind kind) const;
  int descriptors_in_use() const;
  std::optional<int> target_of(int handle, Handle::Kind kind) const;
  void fire_stop();
  void watch_for_stop();

  Settings settings_;
  Clock clock_;
  std::unique_ptr<Scene> scene_;
  Trace trace_;
  I2cBus bus_;
  std::map<int, std::unique_ptr<GpioChip>> gpiochips_;
  // Shared with a backlight PWM thread beside the monitor's.
  mutable std::mutex handles_mutex_;
  std::vector<std::optional<Handle>> handles_;

  // ENVMON_SIM_STOP_AFTER: SIGINT once board time reaches it.
  std::optional<int64_t> stop_ns_;
  pid_t monitor_thread_ = 0;  // the thread that made the board: the one that calls lgpio
  std::atomic<bool> stop_fired_{false};
  std::atomic<uint64_t> activity_{0};
  std::mutex watcher_mutex_;
  std::condition_variable watcher_wake_;
  bool watcher_quit_ = false;
  std::thread watcher_;
};

// The process's board, made from the ENVMON_SIM_* settings with the standard chips on first use.
Board& board();
// Replaces the process's board (tests, before the monitor's first lgpio call).
enum class Population { Standard, Empty };
Board& install_board(const Settings& settings, Population population = Population::Standard);
// Puts the five chips of the sensor board on bus 1 of `board`.
void populate_standard_board(Board& board);

}  // namespace sim
