#include "cpu_temperature.h"

#include <charconv>

#include "state_file.h"

namespace publisher {
namespace {

// A thermal zone's value is a signed 32-bit number of millidegrees: a dozen bytes with its newline.
constexpr size_t kMostBytes = 16;
// Outside this a value is no processor's temperature, whatever the zone says.
constexpr double kLowestC = -40.0;
constexpr double kHighestC = 150.0;

}  // namespace

std::optional<double> ParseThermalZone(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  long millidegrees = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), millidegrees);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const double celsius = static_cast<double>(millidegrees) / 1000.0;
  if (celsius < kLowestC || celsius > kHighestC) return std::nullopt;
  return celsius;
}

std::optional<double> ReadCpuTemperatureC(const char* path) {
  const SmallFileRead file = ReadSmallFile(path, kMostBytes + 1);
  if (file.outcome != SmallFileRead::Outcome::kRead || file.bytes.size() > kMostBytes)
    return std::nullopt;
  return ParseThermalZone(file.bytes);
}

}  // namespace publisher
