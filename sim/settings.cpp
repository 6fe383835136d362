#include "settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "scene.h"

namespace sim {

namespace {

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
  const auto address = parse_unsigned(target.substr(0, at));
  if (!address || *address > 0x7F)
    throw BadValue{where + ": expected a device address 0x00 to 0x7f, 'bus', 'gpiochipN' or 'fds'"};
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
    parsed.kind = DeviceFault::Kind::Defective;
  } else {
    throw BadValue{where + ": expected absent, fail/N, stuck=0xNN or defective"};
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
    if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0.0)
      throw BadValue{describe(variable, value, "a number of seconds, 0 or more")};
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

std::variant<Settings, std::string> parse_settings(const Environment& environment) {
  Settings settings;
  try {
    for (const char* variable : {"ENVMON_SIM_CLOCK", "ENVMON_SIM_STOP_AFTER", "ENVMON_SIM_SCENE",
                                 "ENVMON_SIM_SEED", "ENVMON_SIM_TRACE", "ENVMON_SIM_FAULTS"}) {
      if (const char* value = environment(variable)) parse_one(variable, value, settings);
    }
  } catch (const BadValue& bad) {
    return bad.message;
  }
  return settings;
}

Settings settings_from_environment() {
  auto parsed = parse_settings([](const char* name) { return std::getenv(name); });
  if (auto* message = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "envmon-sim: bad setting: %s\n", message->c_str());
    std::exit(2);
  }
  return std::get<Settings>(parsed);
}

}  // namespace sim
