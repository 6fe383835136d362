// The simulated board: I2C bus 1, the GPIO chips, the clock, the scene, the trace, lgpio's handle
// table and the stop watcher. The lgpio functions in lgpio.cpp are thin routes into it; the chips
// on its bus see only their ChipContext.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "chip_context.h"
#include "chips/bme280_calibration.h"
#include "clock.h"
#include "gpio_chip.h"
#include "handle_table.h"
#include "i2c_bus.h"
#include "library_threads.h"
#include "scene.h"
#include "settings.h"
#include "stop_watcher.h"
#include "trace.h"

namespace sim {

class Board {
 public:
  // A board with an empty bus; install_board puts the standard chips and the faults on it.
  explicit Board(const Settings& settings);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const Settings& settings() const { return settings_; }
  Clock& clock() { return clock_; }
  const Clock& clock() const { return clock_; }
  const Scene& scene() const { return *scene_; }
  void set_scene(std::unique_ptr<Scene> scene) { scene_ = std::move(scene); }
  // What a chip on this board may see of it.
  ChipContext chip_context() const { return ChipContext(clock_, scene_, settings_.seed); }
  Trace& trace() { return trace_; }
  I2cBus& bus() { return bus_; }
  // The GPIO chip the kernel offers under `number`, or nullptr.
  GpioChip* gpiochip(int number);
  // The GPIO chip behind an open chip handle, or nullptr.
  GpioChip* gpiochip_at_handle(int handle);

  // The wall clock, in ns since the Unix epoch: the settings' start plus board time, or the
  // host's time on the real clock without a start.
  uint64_t unix_ns() const;

  // Every lgpio call passes here first: it marks the board busy and, on the virtual clock, raises
  // the stop signal once board time has reached it.
  void touch();
  void sleep(double seconds);
  // A transfer takes the time its bits need at the bus's clock (100 kHz unless set otherwise),
  // on either clock: the real clock sleeps it, so the simulated board keeps a Pi's pace.
  void spend_bus_time(std::span<const Message> messages);

  int open_i2c(int bus, int address, int flags);
  int open_gpiochip(int chip);
  int close_i2c(int handle);
  // Closing a chip handle releases the lines claimed through it.
  int close_gpiochip(int handle);
  // The address behind an open I2C handle, or nullopt.
  std::optional<int> i2c_address(int handle) const;
  // The chip number behind an open GPIO chip handle, or nullopt.
  std::optional<int> gpiochip_number(int handle) const;
  int open_descriptors() const { return handles_.open_descriptors(); }

 private:
  Settings settings_;
  Clock clock_;
  std::unique_ptr<Scene> scene_;
  Trace trace_;
  I2cBus bus_;
  std::map<int, std::unique_ptr<GpioChip>> gpiochips_;
  HandleTable handles_;
  // lgpio's threads of each open GPIO chip handle.
  std::map<int, std::unique_ptr<LibraryThreads>> library_threads_;
  std::atomic<uint32_t> activity_{0};  // lgpio calls so far
  // Last, so that it stops watching before the rest goes.
  std::unique_ptr<StopWatcher> stop_watcher_;
};

// The process's board, made from the ENVMON_SIM_* settings with the standard chips on first use.
Board& board();

// The parts on the standard board that differ from one board to the next.
struct PartList {
  Bme280Calibration bme280;  // the BME280's factory trimming: a typical part's by default
};

// Replaces the process's board (tests, before the monitor's first lgpio call). A standard board
// carries the five chips of the sensor board; an empty one is left for the test to fill. Either way
// the settings' faults are applied here, once: a chip that can be defective is told so, and the
// bus (or the motion sensor's auxiliary bus) gets each address and register fault.
enum class Population { Standard, Empty };
Board& install_board(const Settings& settings, Population population = Population::Standard,
                     const PartList& parts = {});

}  // namespace sim
