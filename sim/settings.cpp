#include "settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string_view>
#include <unistd.h>

#include "DEV_Chips.h"
#include "scene.h"
#include "start_time.h"

namespace sim {

namespace {

constexpr const char* kSettingNames[] = {
    "ENVMON_SIM_CLOCK",     "ENVMON_SIM_STOP_AFTER", "ENVMON_SIM_SCENE",   "ENVMON_SIM_SEED",
    "ENVMON_SIM_TRACE",     "ENVMON_SIM_FAULTS",     "ENVMON_SIM_ETC_ISSUE", "ENVMON_SIM_CPUINFO",
    "ENVMON_SIM_BUS_HZ",    "ENVMON_SIM_START",      "ENVMON_SIM_THERMAL_ZONE", "ENVMON_SIM_CPU",
    "ENVMON_SIM_HEAT",      "ENVMON_SIM_LAG",        "ENVMON_SIM_MAG_OFFSET", "ENVMON_SIM_MAG_SOFT"};

// A year of board time: far beyond any run, and within every clock's range.
constexpr double kLongestStopSeconds = 365.0 * 24 * 3600;
// The I2C clocks a bus can be set to: from the slowest a controller divides down to, up to the
// high-speed mode's 3.4 MHz.
constexpr uint64_t kSlowestBusHz = 1000;
constexpr uint64_t kFastestBusHz = 3400000;
// fail/N: from every transfer to one in a million.
constexpr uint64_t kRarestFailure = 1000000;
// fds:limit=N: the board layer holds a few descriptors of its own; 2^20 is the kernel's default
// ceiling (fs.nr_open).
constexpr uint64_t kFewestDescriptors = 4;
constexpr uint64_t kMostDescriptors = 1048576;
// A hard-iron offset beyond the AK09916's ±4912 µT range could not be measured at all.
constexpr double kLargestMagOffsetUt = 4912.0;
// A soft-iron matrix whose gains lie within a factor of two and whose cross terms stay below half
// of them is still a distortion, not a broken sensor.
constexpr double kSmallestSoftGain = 0.5, kLargestSoftGain = 2.0, kLargestSoftCross = 0.5;

// What a device fault's value is written as.
enum class ValueForm {
  None,   // the keyword alone
  Count,  // a whole number from 1 to kRarestFailure
  Byte,   // 0xVV
  Identity,  // 0xVV, or for the SGP40 its feature set word 0xVVVV
};

// The faults of a device, as written after "0xNN:" (or "0xNN@0xRR:"): one row each. The messages
// list the accepted forms from here.
struct DeviceFaultForm {
  const char* written;       // the form as the messages show it
  std::string_view keyword;  // what it begins with; the value follows
  DeviceFault::Kind kind;
  ValueForm value;
  bool on_a_register;  // may name one register
  bool can_end;        // may end: FAULT/until=S
};
constexpr DeviceFaultForm kDeviceFaultForms[] = {
    {"absent", "absent", DeviceFault::Kind::Absent, ValueForm::None, false, true},
    {"fail/N", "fail/", DeviceFault::Kind::FailEvery, ValueForm::Count, true, true},
    {"stuck=0xVV", "stuck=", DeviceFault::Kind::Stuck, ValueForm::Byte, true, true},
    {"frozen", "frozen", DeviceFault::Kind::Frozen, ValueForm::None, false, true},
    {"defective", "defective", DeviceFault::Kind::Defective, ValueForm::None, false, false},
    {"identity=0xVV", "identity=", DeviceFault::Kind::Identity, ValueForm::Identity, false, false},
    {"crc", "crc", DeviceFault::Kind::BadCrc, ValueForm::None, false, false},
    {"crc/N", "crc/", DeviceFault::Kind::BadCrc, ValueForm::Count, false, false},
};

constexpr const char* kFaultTargets =
    "0xNN:FAULT, 0xNN@0xRR:FAULT, bus:absent, bus:denied, gpiochipN:absent or fds:limit=N";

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

// "a, b or c" of the forms that pass `include`.
template <typename Include>
std::string fault_forms(Include include) {
  std::vector<const char*> forms;
  for (const auto& form : kDeviceFaultForms)
    if (include(form)) forms.push_back(form.written);
  std::string listed;
  for (size_t i = 0; i < forms.size(); ++i) {
    if (i > 0) listed += i + 1 == forms.size() ? " or " : ", ";
    listed += forms[i];
  }
  return listed;
}

struct BadValue {
  std::string message;
};

// A value as a message shows it: control characters as \xNN, so that the message stays one line.
std::string shown(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string describe(const char* variable, std::string_view value, std::string_view expected) {
  std::ostringstream out;
  out << variable << "='" << shown(value) << "': expected " << expected;
  return out.str();
}

// One spelling per value, so that nothing is read as other than it looks: a whole number is
// decimal digits alone, without a sign, a space or a leading zero (but for 0 itself).
std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// 0x and `digits` lower-case hex digits.
std::optional<unsigned> hex_digits(std::string_view text, size_t digits) {
  if (text.size() != 2 + digits || !text.starts_with("0x")) return std::nullopt;
  unsigned value = 0;
  for (const char c : text.substr(2)) {
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// A byte (a register, a value) is written 0x and two lower-case hex digits, as i2cdetect and
// the datasheets' register maps show it.
std::optional<uint8_t> hex_byte(std::string_view text) {
  const auto value = hex_digits(text, 2);
  if (!value) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

// Seconds: a whole number, or one with a point and digits after it ("12.5"); no exponent.
std::optional<double> decimal_seconds(std::string_view text) {
  const size_t point = text.find('.');
  if (!decimal(text.substr(0, point))) return std::nullopt;
  if (point != std::string_view::npos) {
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty()) return std::nullopt;
    for (const char c : fraction)
      if (c < '0' || c > '9') return std::nullopt;
  }
  double seconds = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seconds;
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

// The faults of one list, with the place each one took: at most one fault per place.
class FaultList {
 public:
  explicit FaultList(Settings& settings) : settings_(settings) {}

  void add(std::string_view item) {
    item_ = item;
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) bad(std::string("expected ") + kFaultTargets);
    const std::string_view target = item.substr(0, colon);
    const std::string_view fault = item.substr(colon + 1);
    if (target == "bus") {
      add_bus_fault(fault);
    } else if (target.starts_with("gpiochip")) {
      add_missing_chip(target.substr(8), fault);
    } else if (target == "fds") {
      add_descriptor_limit(fault);
    } else {
      add_device_fault(target, fault);
    }
  }

 private:
  [[noreturn]] void bad(const std::string& why) const {
    throw BadValue{"'" + shown(item_) + "': " + why};
  }

  // A place (the bus, a chip, the limit) takes one fault.
  void take(const std::string& place) {
    const auto [earlier, fresh] = places_.emplace(place, std::string(item_));
    if (fresh) return;
    if (earlier->second == item_) bad("given twice");
    bad("contradicts an earlier fault on " + place + " ('" + shown(earlier->second) + "')");
  }

  void add_bus_fault(std::string_view fault) {
    if (fault != "absent" && fault != "denied") bad("expected bus:absent or bus:denied");
    take("the bus");
    (fault == "absent" ? settings_.bus_absent : settings_.bus_denied) = true;
  }

  void add_missing_chip(std::string_view number, std::string_view fault) {
    const auto chip = decimal(number);
    if (!chip || *chip > 63 || fault != "absent")
      bad("expected gpiochipN:absent, N a GPIO chip number in decimal");
    if (!settings_.gpiochips.contains(static_cast<int>(*chip)))
      bad("the board offers no such GPIO chip, so it cannot go missing");
    take("gpiochip" + std::to_string(*chip));
    settings_.gpiochips.erase(static_cast<int>(*chip));
  }

  void add_descriptor_limit(std::string_view fault) {
    const auto limit = fault.starts_with("limit=") ? decimal(fault.substr(6)) : std::nullopt;
    if (!limit || *limit < kFewestDescriptors || *limit > kMostDescriptors)
      bad("expected fds:limit=N with N in decimal from 4 to 1048576");
    take("the descriptor limit");
    settings_.descriptor_limit = static_cast<int>(*limit);
  }

  void add_device_fault(std::string_view target, std::string_view fault) {
    // ADDRESS or ADDRESS@REGISTER
    const size_t at = target.find('@');
    const auto address = hex_byte(target.substr(0, at));
    if (!address)
      bad(std::string("expected a device address written 0xNN (two lower-case hex digits): ") +
          kFaultTargets);
    const DEV_Chip_Info* device = board_device(*address);
    if (!device) bad("no device at that address; the board's are " + board_devices());
    DeviceFault parsed{*address, DeviceFault::Kind::Absent, 0};
    if (at != std::string_view::npos) {
      const auto reg = hex_byte(target.substr(at + 1));
      if (!reg) bad("expected a register written 0xRR (two lower-case hex digits) after '@'");
      parsed.reg = *reg;
    }
    // A bus fault may end: FAULT/until=S, S seconds of board time.
    if (const size_t until = fault.find("/until="); until != std::string_view::npos) {
      const auto seconds = decimal_seconds(fault.substr(until + 7));
      if (!seconds || *seconds > kLongestStopSeconds)
        bad("expected FAULT/until=S with S seconds of board time from 0 to 31536000");
      parsed.until_seconds = *seconds;
      fault = fault.substr(0, until);
    }
    const DeviceFaultForm* form = nullptr;
    for (const auto& candidate : kDeviceFaultForms) {
      const bool keyword_alone = candidate.value == ValueForm::None;
      if (keyword_alone ? fault == candidate.keyword : fault.starts_with(candidate.keyword))
        form = &candidate;
    }
    if (!form) bad("expected " + fault_forms([](const auto&) { return true; }));
    if (parsed.reg && !form->on_a_register)
      bad("a register takes " + fault_forms([](const auto& f) { return f.on_a_register; }));
    if (parsed.until_seconds && !form->can_end)
      bad("only " + fault_forms([](const auto& f) { return f.can_end; }) + " can end");
    parsed.kind = form->kind;
    const bool sgp40 = device->id == DEV_CHIP_SGP40;
    const std::string_view value = fault.substr(form->keyword.size());
    if (form->value == ValueForm::Count) {
      const auto every = decimal(value);
      if (!every || *every == 0 || *every > kRarestFailure)
        bad(std::string("expected ") + form->written + " with N in decimal from 1 to 1000000");
      parsed.value = static_cast<unsigned>(*every);
    } else if (form->value == ValueForm::Byte) {
      const auto byte = hex_byte(value);
      if (!byte) bad(std::string("expected ") + form->written + ", a byte");
      parsed.value = *byte;
    } else if (form->value == ValueForm::Identity) {
      // The SGP40 names itself by its 16-bit feature set, the others by a register byte.
      const auto identity = hex_digits(value, sgp40 ? 4 : 2);
      if (!identity)
        bad(sgp40 ? "expected identity=0xVVVV, the SGP40's feature set word"
                  : "expected identity=0xVV, a byte");
      parsed.value = *identity;
    } else if (parsed.kind == DeviceFault::Kind::BadCrc) {
      parsed.value = 1;  // crc alone: every answer
    }
    if (parsed.kind == DeviceFault::Kind::Defective && !can_be_defective(*device))
      bad("only " + defective_models() + " can be defective");
    if (parsed.kind == DeviceFault::Kind::BadCrc && !sgp40)
      bad("only the SGP40 (" + hex_address(DEV_CHIPS[DEV_CHIP_SGP40]) + ") answers with CRCs");
    // One fault per device, or per register of it: a second one would contradict the first, and
    // nothing reaches a register of a device that is absent.
    for (const auto& earlier : settings_.device_faults) {
      const bool same_place = earlier.address == parsed.address && earlier.reg == parsed.reg;
      const bool absent_too = earlier.address == parsed.address &&
                              (earlier.kind == DeviceFault::Kind::Absent ||
                               parsed.kind == DeviceFault::Kind::Absent);
      if (same_place || absent_too) bad("contradicts an earlier fault on the same device");
    }
    settings_.device_faults.push_back(parsed);
  }

  Settings& settings_;
  std::map<std::string, std::string> places_;  // each place's fault, as written
  std::string_view item_;                       // the item being read
};

int64_t host_time_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// "a,b,c": exactly `count` decimal numbers, each finite; nullopt otherwise.
template <size_t count>
std::optional<std::array<double, count>> decimals(std::string_view value) {
  std::array<double, count> numbers{};
  size_t taken = 0;
  for (const auto item : split(value, ',')) {
    if (taken == count || item.empty()) return std::nullopt;
    double number = 0.0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), number);
    if (error != std::errc() || end != item.data() + item.size() || !std::isfinite(number))
      return std::nullopt;
    numbers[taken++] = number;
  }
  if (taken != count) return std::nullopt;
  return numbers;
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
    const auto seconds = decimal_seconds(value);
    if (!seconds || *seconds > kLongestStopSeconds)
      throw BadValue{describe(variable, value,
                              "seconds in decimal such as 12.5, from 0 to 31536000 (a year)")};
    settings.stop_after_seconds = *seconds;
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
    const auto seed = decimal(value);
    if (!seed)
      throw BadValue{describe(variable, value, "a whole number in decimal, from 0 to 2^64-1")};
    settings.seed = *seed;
  } else if (name == "ENVMON_SIM_TRACE") {
    if (value.empty()) throw BadValue{describe(variable, value, "a file path, or '-'")};
    settings.trace_path = std::string(value);
  } else if (name == "ENVMON_SIM_ETC_ISSUE" || name == "ENVMON_SIM_CPUINFO" ||
             name == "ENVMON_SIM_THERMAL_ZONE") {
    if (value.empty()) throw BadValue{describe(variable, value, "a file path")};
    (name == "ENVMON_SIM_ETC_ISSUE" ? settings.issue_path
     : name == "ENVMON_SIM_CPUINFO" ? settings.cpuinfo_path
                                    : settings.thermal_zone_path) = value;
  } else if (name == "ENVMON_SIM_CPU") {
    if (value == "idle") {
      settings.heating.load = CpuLoad::Idle;
    } else if (value == "busy") {
      settings.heating.load = CpuLoad::Busy;
    } else if (value == "steps") {
      settings.heating.load = CpuLoad::Steps;
    } else {
      throw BadValue{describe(variable, value, "'idle', 'busy' or 'steps'")};
    }
  } else if (name == "ENVMON_SIM_HEAT") {
    const auto k = decimal_seconds(value);
    if (!k || *k >= 1.0)
      throw BadValue{describe(variable, value, "a share in decimal such as 0.25, from 0 to below 1")};
    settings.heating.k = *k;
  } else if (name == "ENVMON_SIM_LAG") {
    const auto lag = decimal_seconds(value);
    if (!lag || *lag < 1.0 || *lag > 3600.0)
      throw BadValue{describe(variable, value, "seconds in decimal such as 180, from 1 to 3600")};
    settings.heating.lag_seconds = *lag;
  } else if (name == "ENVMON_SIM_BUS_HZ") {
    const auto hz = decimal(value);
    if (!hz || *hz < kSlowestBusHz || *hz > kFastestBusHz)
      throw BadValue{describe(variable, value, "a bus clock in Hz in decimal from 1000 to 3400000")};
    settings.bus_hz = static_cast<uint32_t>(*hz);
  } else if (name == "ENVMON_SIM_START") {
    const auto start = value == "now" ? std::optional<int64_t>(host_time_ns())
                                      : parse_rfc3339_ns(value);
    if (!start)
      throw BadValue{describe(variable, value,
                              "an RFC 3339 time such as 2024-01-01T00:00:00Z (years " +
                                  std::to_string(kFirstStartYear) + " to " +
                                  std::to_string(kLastStartYear) + "), or 'now'")};
    settings.start_unix_ns = start;
  } else if (name == "ENVMON_SIM_MAG_OFFSET") {
    const auto offset = decimals<3>(value);
    bool in_range = offset.has_value();
    for (const double ut : offset.value_or(std::array<double, 3>{}))
      in_range = in_range && std::fabs(ut) <= kLargestMagOffsetUt;
    if (!in_range)
      throw BadValue{describe(variable, value,
                              "X,Y,Z in microtesla such as 24,-38.5,17, each within ±4912")};
    settings.mag_offset_ut = *offset;
  } else if (name == "ENVMON_SIM_MAG_SOFT") {
    const auto soft = decimals<6>(value);
    bool in_range = soft.has_value();
    const std::array<double, 6> terms = soft.value_or(std::array<double, 6>{});
    for (size_t i = 0; i < terms.size(); ++i) {
      in_range = in_range && (i < 3 ? terms[i] >= kSmallestSoftGain && terms[i] <= kLargestSoftGain
                                    : std::fabs(terms[i]) <= kLargestSoftCross);
    }
    if (!in_range)
      throw BadValue{describe(variable, value,
                              "XX,YY,ZZ,XY,XZ,YZ such as 1.07,0.94,1,0.05,-0.03,0.04: gains from "
                              "0.5 to 2, cross terms within ±0.5 (1,1,1,0,0,0 for none)")};
    settings.mag_soft_iron = *soft;
  } else if (name == "ENVMON_SIM_FAULTS") {
    if (value.empty())
      throw BadValue{describe(variable, value,
                              "a comma-separated list of faults (unset it for none)")};
    try {
      FaultList faults(settings);
      for (const auto item : split(value, ',')) faults.add(item);
    } catch (const BadValue& bad) {
      throw BadValue{std::string(variable) + ": " + bad.message};
    }
  }
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string unknown_setting(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // "envmon_sim": ENVMON_SIMCLOCK and envmon_sim_clock are typos too.
    if (!starts_with_ignoring_case(name, "envmon_sim")) continue;
    bool known = false;
    std::string listed;
    for (const char* setting : kSettingNames) {
      known = known || name == setting;
      listed += listed.empty() ? setting : std::string(", ") + setting;
    }
    if (!known) return shown(name) + ": no such setting; the settings are " + listed;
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
    std::fprintf(stderr, "%s: bad setting: %s\n", program_invocation_short_name,
                 message->c_str());
    std::exit(2);
  }
  return std::get<Settings>(parsed);
}

}  // namespace sim
