#include "board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <lgpio.h>

#include "processor.h"

namespace sim {
namespace {

// The scene's room with the processor's heat on the board, unless the scene holds the board's air
// still.
std::unique_ptr<Scene> board_scene(const Settings& settings) {
  std::unique_ptr<Scene> room = make_scene(settings.scene, settings.seed);
  if (!room) room = make_scene("room", settings.seed);
  if (room->still_air()) return room;
  return heated_board(std::move(room), settings.heating, settings.seed);
}

}  // namespace

Board::Board(const Settings& settings)
    : settings_(settings),
      clock_(settings.clock),
      scene_(board_scene(settings)),
      bus_(clock_),
      handles_(settings.descriptor_limit) {
  if (!settings.trace_path.empty() && !trace_.write_to(settings.trace_path)) {
    std::fprintf(stderr, "%s: bad setting: ENVMON_SIM_TRACE='%s': cannot be opened\n",
                 program_invocation_short_name, settings.trace_path.c_str());
    std::exit(2);
  }
  for (const int chip : settings.gpiochips) gpiochips_[chip] = std::make_unique<GpioChip>(clock_);
  if (settings.stop_after_seconds)
    stop_watcher_ = std::make_unique<StopWatcher>(clock_, activity_,
                                                  seconds_to_ns(*settings.stop_after_seconds));
}

uint64_t Board::unix_ns() const {
  // The virtual clock counts from a fixed moment unless told otherwise, so that a run on it
  // stamps the same times every time; the real clock stamps the host's time.
  constexpr int64_t kVirtualEpochNs = 1'704'067'200'000'000'000;  // 2024-01-01T00:00:00Z
  if (settings_.start_unix_ns || clock_.kind() == Clock::Kind::Virtual)
    return static_cast<uint64_t>(settings_.start_unix_ns.value_or(kVirtualEpochNs) +
                                 clock_.now_ns());
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(now.tv_nsec);
}

void Board::touch() {
  ++activity_;
  if (stop_watcher_) stop_watcher_->check();
}

void Board::sleep(double seconds) {
  touch();
  if (stop_watcher_) {
    stop_watcher_->sleep(seconds);
  } else {
    clock_.sleep(seconds);
  }
}

void Board::spend_bus_time(std::span<const Message> messages) {
  // Each message: a start (or repeated start) and the address byte; nine bits per byte with its
  // acknowledge; one stop at the end.
  int64_t bits = 1;
  for (const auto& message : messages) {
    const size_t bytes = message.kind == Message::Kind::Write ? message.bytes.size()
                                                              : message.read_length;
    bits += 1 + 9 * static_cast<int64_t>(1 + bytes);
  }
  const int64_t bus_ns = bits * 1000000000 / settings_.bus_hz;
  clock_.spend_ns(bus_ns);
  touch();
}

int Board::open_i2c(int bus, int address, int flags) {
  if (bus != 1) return LG_BAD_I2C_BUS;
  if (address < 0 || address > 0x7F) return LG_BAD_I2C_ADDR;
  if (flags != 0) return LG_BAD_I2C_FLAGS;
  // The library's open of /dev/i2c-1 fails as the kernel says: no such file without the i2c-dev
  // module, no permission outside the i2c group.
  if (settings_.bus_absent) {
    errno = ENOENT;
    return LG_I2C_OPEN_FAILED;
  }
  if (settings_.bus_denied) {
    errno = EACCES;
    return LG_I2C_OPEN_FAILED;
  }
  const int handle = handles_.open(HandleTable::Kind::I2c, address);
  if (handle < 0) {
    errno = EMFILE;
    return LG_I2C_OPEN_FAILED;
  }
  return handle;
}

int Board::open_gpiochip(int chip) {
  if (chip < 0) return LG_BAD_GPIOCHIP;
  if (!gpiochips_.contains(chip)) {
    errno = ENOENT;
    return LG_CANNOT_OPEN_CHIP;
  }
  const int handle = handles_.open(HandleTable::Kind::GpioChip, chip);
  if (handle < 0) return LG_CANNOT_OPEN_CHIP;
  library_threads_[handle] = std::make_unique<LibraryThreads>();
  return handle;
}

int Board::close_i2c(int handle) { return handles_.close(handle, HandleTable::Kind::I2c); }

int Board::close_gpiochip(int handle) {
  GpioChip* chip = gpiochip_at_handle(handle);
  if (chip) chip->release_all(handle);
  library_threads_.erase(handle);
  return handles_.close(handle, HandleTable::Kind::GpioChip);
}

GpioChip* Board::gpiochip(int number) {
  const auto found = gpiochips_.find(number);
  return found == gpiochips_.end() ? nullptr : found->second.get();
}

GpioChip* Board::gpiochip_at_handle(int handle) {
  const auto number = gpiochip_number(handle);
  return number ? gpiochip(*number) : nullptr;
}

std::optional<int> Board::i2c_address(int handle) const {
  return handles_.target_of(handle, HandleTable::Kind::I2c);
}

std::optional<int> Board::gpiochip_number(int handle) const {
  return handles_.target_of(handle, HandleTable::Kind::GpioChip);
}

}  // namespace sim
