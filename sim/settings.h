// The simulator's settings, read once from the ENVMON_SIM_* environment variables.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "clock.h"
#include "processor.h"

namespace sim {

struct DeviceFault {
  enum class Kind {
    Absent,     // nothing answers at the address
    FailEvery,  // every value-th transfer is not acknowledged
    Stuck,      // every byte read is value; writes still arrive
    Defective,  // the chip answers but is faulty in its own way: the SGP40 fails its self test,
                // the AK09916 never sets DRDY
    Frozen,     // every read answers what the same read answered the first time
    Identity,   // another part: its identity register (the SGP40's feature set) reads value
    BadCrc,     // the SGP40: every value-th answer carries a wrong CRC
  };
  int address;
  Kind kind;
  unsigned value = 0;
  // A fault on one register (FailEvery or Stuck): it takes only the transfers that begin by
  // writing this register number, as a register read or a register write does.
  std::optional<uint8_t> reg = std::nullopt;
  // A bus fault (Absent, FailEvery, Stuck, Frozen) that ends at this board time.
  std::optional<double> until_seconds = std::nullopt;

  // Faults of the part itself, which the chip's model carries out; the bus carries out the rest.
  bool of_the_part() const {
    return kind == Kind::Defective || kind == Kind::Identity || kind == Kind::BadCrc;
  }
};

struct Settings {
  Clock::Kind clock = Clock::Kind::Real;
  std::optional<double> stop_after_seconds;
  std::string scene = "room";
  uint64_t seed = 1;
  std::string trace_path;  // empty: no trace; "-": standard error
  std::vector<DeviceFault> device_faults;
  bool bus_absent = false;
  bool bus_denied = false;  // /dev/i2c-1 is there but the user may not open it
  std::set<int> gpiochips = {0};  // the GPIO chips the kernel offers: the header's chip 0
  int descriptor_limit = 1024;
  // Files the board serves in place of its own issue file and processor information.
  std::string issue_path;
  std::string cpuinfo_path;
  // The processor's thermal zone file to serve in place of the board's own, which tells the
  // processor's temperature.
  std::string thermal_zone_path;
  // The processor's load and how its heat reaches the board.
  Heating heating;
  // The I2C bus's clock: the Pi's default is the standard mode's 100 kHz.
  uint32_t bus_hz = 100000;
  // The wall-clock time at which the board starts, in ns since the Unix epoch. None: the host's
  // time on the real clock, a fixed moment on the virtual one.
  std::optional<int64_t> start_unix_ns;
  // The magnetometer's distortion by the board it sits on, in the AK09916's own axes: a hard-iron
  // offset in microtesla added to what it measures, and a soft-iron matrix (symmetric; XX, YY,
  // ZZ, XY, XZ, YZ) that the earth's field passes through first. The defaults are of the order a
  // board on a Pi's header sees from the parts and pins beside it.
  std::array<double, 3> mag_offset_ut = {24.0, -38.5, 17.0};
  std::array<double, 6> mag_soft_iron = {1.07, 0.94, 1.0, 0.05, -0.03, 0.04};
};

// Looks a variable up; returns nullptr when it is not set.
using Environment = std::function<const char*(const char* name)>;

// The settings, or a message that names the variable with the bad value.
std::variant<Settings, std::string> parse_settings(const Environment& environment);

// The message for the first of `names` that looks like a setting and is none (a typo, in any
// letter case), or "".
std::string unknown_setting(const std::vector<std::string>& names);

// From the process environment; a bad value is reported on standard error and ends the process
// with status 2.
Settings settings_from_environment();

}  // namespace sim
