#include "settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <sstream>
#include <string_view>

#include "DEV_Chips.h"
#include "scene.h"

namespace sim {

namespace {

constexpr const char* kSettingNames[] = {
    "ENVMON_SIM_CLOCK", "ENVMON_SIM_STOP_AFTER", "ENVMON_SIM_SCENE",     "ENVMON_SIM_SEED",
    "ENVMON_SIM_TRACE", "ENVMON_SIM_FAULTS",     "ENVMON_SIM_ETC_ISSUE", "ENVMON_SIM_CPUINFO",
    "ENVMON_SIM_BUS_HZ"};

// A year of board time: far beyond any run, and within every clock's range.
constexpr double kLongestStopSeconds = 365.0 * 24 * 3600;
// The I2C clocks a bus can be set to: from the slowest a controller divides down to, up to the
// high-speed mode's 3.4 MHz.
constexpr uint64_t kSlowestBusHz = 1000;
constexpr uint64_t kFastestBusHz = 3400000;

// The devices of the sensor board, the magnetometer on the motion sensor's auxiliary bus included,
// from the board's chip table: constants, not containers, since the settings are read during
// static initialisation.
const DEV_Chip_Info* board_device(int address) {
  for (const auto& device : DEV_CHIPS)
    if (device.address == address) return &device;
  return nullptr;
}

// The chips whose models have a defect of their own: the SGP40 fails its self test, the AK09916
// never sets DRDY.
constexpr DEV_Chip kDefectiveModels[] = {DEV_CHIP_SGP40, DEV_CHIP_AK09916};

bool can_be_defective(const DEV_Chip_Info& device) {
  for (const DEV_Chip chip : kDefectiveModels)
    if (chip == device.id) return true;
  return false;
}

std::string hex_address(const DEV_Chip_Info& device) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", device.address);
  return text;
}

// "0x0c (AK09916), 0x29 (TSL2591), ...", by address.
std::string board_devices() {
  std::array<const DEV_Chip_Info*, DEV_CHIP_COUNT> by_address;
  for (int chip = 0; chip < DEV_CHIP_COUNT; ++chip) by_address[chip] = &DEV_CHIPS[chip];
  std::sort(by_address.begin(), by_address.end(),
            [](const DEV_Chip_Info* a, const DEV_Chip_Info* b) { return a->address < b->address; });
  std::string listed;
  for (const DEV_Chip_Info* device : by_address) {
    if (!listed.empty()) listed += ", ";
    listed += hex_address(*device) + " (" + device->name + ")";
  }
  return listed;
}

// "the SGP40 (0x59) and the AK09916 (0x0c)"
std::string defective_models() {
  std::string listed;
  for (size_t i = 0; i < std::size(kDefectiveModels); ++i) {
    if (i > 0) listed += i + 1 == std::size(kDefectiveModels) ? " and " : ", ";
    const DEV_Chip_Info& device = DEV_CHIPS[kDefectiveModels[i]];
    listed += std::string("the ") + device.name + " (" + hex_address(device) + ")";
  }
  return listed;
}

struct BadValue {
  std::string message;
};

std::string describe(const char* variable, std::string_view value, std::string_view expected) {
  std::ostringstream out;
  out << variable << "='" << value << "': expected " << expected;
  return out.str();
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

void parse_fault(std::string_view item, Settings& settings) {
  const size_t colon = item.find(':');
  if (colon == std::string_view::npos)
    throw BadValue{std::string("no ':' in '").append(item).append("'")};
  const std::string_view target = item.substr(0, colon);
  const std::string_view fault = item.substr(colon + 1);
  std::string where = "'";
  where.append(item).append("'");

  if (target == "bus") {
    if (fault == "absent") {
      settings.bus_absent = true;
    } else if (fault == "denied") {
      settings.bus_denied = true;
    } else {
      throw BadValue{where + ": the bus can only be 'absent' or 'denied'"};
    }
    return;
  }
  if (target.starts_with("gpiochip")) {
    const auto chip = parse_unsigned(target.substr(8));
    if (!chip || *chip > 63 || fault != "absent")
      throw BadValue{where + ": expected gpiochipN:absent"};
    if (!settings.gpiochips.contains(static_cast<int>(*chip)))
      throw BadValue{where + ": the board offers no such GPIO chip, so it cannot go missing"};
    settings.gpiochips.erase(static_cast<int>(*chip));
    return;
  }
  if (target == "fds") {
    const auto limit = fault.starts_with("limit=") ? parse_unsigned(fault.substr(6)) : std::nullopt;
    if (!limit || *limit < 4 || *limit > 1048576)
      throw BadValue{where + ": expected fds:limit=N with N from 4 to 1048576"};
    settings.descriptor_limit = static_cast<int>(*limit);
    return;
  }
  // ADDRESS or ADDRESS@REGISTER
  const size_t at = target.find('@');
  const std::string_view address_text = target.substr(0, at);
  const auto address = address_text.starts_with("0x") && address_text.size() == 4
                           ? parse_unsigned(address_text)
                           : std::nullopt;
  if (!address)
    throw BadValue{where + ": expected a device address written 0xNN, 'bus', 'gpiochipN' or 'fds'"};
  const DEV_Chip_Info* device = board_device(static_cast<int>(*address));
  if (!device)
    throw BadValue{where + ": no device at that address; the board's are " + board_devices()};
  DeviceFault parsed{static_cast<int>(*address), DeviceFault::Kind::Absent, 0};
  if (at != std::string_view::npos) {
    const auto reg = parse_unsigned(target.substr(at + 1));
    if (!reg || *reg > 0xFF) throw BadValue{where + ": expected a register 0x00 to 0xff after '@'"};
    if (!fault.starts_with("fail/") && !fault.starts_with("stuck="))
      throw BadValue{where + ": a register can only be fail/N or stuck=0xNN"};
    parsed.reg = static_cast<uint8_t>(*reg);
  }
  if (fault == "absent") {
    parsed.kind = DeviceFault::Kind::Absent;
  } else if (fault.starts_with("fail/")) {
    const auto every = parse_unsigned(fault.substr(5));
    if (!every || *every == 0 || *every > 1000000)
      throw BadValue{where + ": expected fail/N with N from 1 to 1000000"};
    parsed.kind = DeviceFault::Kind::FailEvery;
    parsed.value = static_cast<unsigned>(*every);
  } else if (fault.starts_with("stuck=")) {
    const auto byte = parse_unsigned(fault.substr(6));
    if (!byte || *byte > 0xFF) throw BadValue{where + ": expected stuck=0xNN, a byte"};
    parsed.kind = DeviceFault::Kind::Stuck;
    parsed.value = static_cast<unsigned>(*byte);
  } else if (fault == "defective") {
    if (!can_be_defective(*device))
      throw BadValue{where + ": only " + defective_models() + " can be defective"};
    parsed.kind = DeviceFault::Kind::Defective;
  } else {
    throw BadValue{where + ": expected absent, fail/N, stuck=0xNN or defective"};
  }
  // One fault per device, or per register of it: a second one would contradict the first, and
  // nothing reaches a register of a device that is absent.
  for (const auto& earlier : settings.device_faults) {
    const bool same_place = earlier.address == parsed.address && earlier.reg == parsed.reg;
    const bool absent_too = earlier.address == parsed.address &&
                            (earlier.kind == DeviceFault::Kind::Absent ||
                             parsed.kind == DeviceFault::Kind::Absent);
    if (same_place || absent_too)
      throw BadValue{where + ": contradicts an earlier fault on the same device"};
  }
  settings.device_faults.push_back(parsed);
}

void parse_one(const char* variable, std::string_view value, Settings& settings) {
  const std::string_view name(variable);
  if (name == "ENVMON_SIM_CLOCK") {
    if (value == "real") {
      settings.clock = Clock::Kind::Real;
    } else if (value == "virtual") {
      settings.clock = Clock::Kind::Virtual;
    } else {
      throw BadValue{describe(variable, value, "'real' or 'virtual'")};
    }
  } else if (name == "ENVMON_SIM_STOP_AFTER") {
    const std::string text(value);
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0.0 ||
        seconds > kLongestStopSeconds)
      throw BadValue{describe(variable, value, "a number of seconds from 0 to 31536000 (a year)")};
    settings.stop_after_seconds = seconds;
  } else if (name == "ENVMON_SIM_SCENE") {
    bool known = false;
    std::string names;
    for (const auto& scene : scene_names()) {
      known = known || scene == value;
      if (!names.empty()) names += ", ";
      names += scene;
    }
    if (!known) throw BadValue{describe(variable, value, "one of " + names)};
    settings.scene = std::string(value);
  } else if (name == "ENVMON_SIM_SEED") {
    const auto seed = parse_unsigned(value);
    if (!seed) throw BadValue{describe(variable, value, "a whole number, 0 or more")};
    settings.seed = *seed;
  } else if (name == "ENVMON_SIM_TRACE") {
    if (value.empty()) throw BadValue{describe(variable, value, "a file path, or '-'")};
    settings.trace_path = std::string(value);
  } else if (name == "ENVMON_SIM_ETC_ISSUE" || name == "ENVMON_SIM_CPUINFO") {
    if (value.empty()) throw BadValue{describe(variable, value, "a file path")};
    (name == "ENVMON_SIM_ETC_ISSUE" ? settings.issue_path : settings.cpuinfo_path) = value;
  } else if (name == "ENVMON_SIM_BUS_HZ") {
    const auto hz = parse_unsigned(value);
    if (!hz || *hz < kSlowestBusHz || *hz > kFastestBusHz)
      throw BadValue{describe(variable, value, "a bus clock in Hz from 1000 to 3400000")};
    settings.bus_hz = static_cast<uint32_t>(*hz);
  } else if (name == "ENVMON_SIM_FAULTS") {
    if (value.empty()) return;  // set but empty: no faults
    try {
      for (const auto item : split(value, ',')) parse_fault(item, settings);
    } catch (const BadValue& bad) {
      throw BadValue{std::string(variable) + ": " + bad.message};
    }
  }
}

}  // namespace

std::string unknown_setting(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (!name.starts_with("ENVMON_SIM_")) continue;
    bool known = false;
    std::string listed;
    for (const char* setting : kSettingNames) {
      known = known || name == setting;
      listed += listed.empty() ? setting : std::string(", ") + setting;
    }
    if (!known) return name + ": no such setting; the settings are " + listed;
  }
  return "";
}

std::variant<Settings, std::string> parse_settings(const Environment& environment) {
  Settings settings;
  try {
    for (const char* variable : kSettingNames) {
      if (const char* value = environment(variable)) parse_one(variable, value, settings);
    }
  } catch (const BadValue& bad) {
    return bad.message;
  }
  return settings;
}

Settings settings_from_environment() {
  std::vector<std::string> names;
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view text(*variable);
    names.emplace_back(text.substr(0, text.find('=')));
  }
  std::variant<Settings, std::string> parsed = unknown_setting(names);
  if (std::get<std::string>(parsed).empty())
    parsed = parse_settings([](const char* name) { return std::getenv(name); });
  if (auto* message = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "envmon-sim: bad setting: %s\n", message->c_str());
    std::exit(2);
  }
  return std::get<Settings>(parsed);
}

}  // namespace sim
