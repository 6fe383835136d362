// The monitor's report block, read back: the one parser of the report for every test that reads
// the monitor's output.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// The block's first line and the interrupt line, each with puts's line feed. Inline, so that
// they are ready before any test file's own constants that are made from them.
inline const std::string kSeparator =
    "\r\n /-------------------------------------------------------------/ \r\n";
inline const std::string kExitLine = "\r\nHandler:exit\r\n";

// The eleven report lines of one block, as numbers.
struct Report {
  double pressure_hpa, temperature_c, humidity_pct;
  long lux, uvs, gas;
  double roll, pitch, yaw;
  std::array<long, 3> acceleration, gyroscope, magnetic;
  // What follows the last report line up to the next separator: the next cycle's sensor
  // messages, or the interrupt line.
  std::string after;
};

// The report in `block` (from a separator up to the next one), or nullopt when the block does
// not hold the eleven lines with numbers in every place.
std::optional<Report> parse_block(std::string_view block);
inline bool well_formed_block(std::string_view block) { return parse_block(block).has_value(); }

// The blocks of a run's output: the text from each separator to the next (or to the end).
std::vector<std::string_view> blocks_of(std::string_view out);

// The blocks of output still arriving that are already whole (a separator follows them), and how
// many bytes of `pending` they and what came before the first of them take up.
struct CompleteBlocks {
  std::vector<std::string_view> blocks;
  size_t consumed = 0;
};
CompleteBlocks complete_blocks(std::string_view pending);

// The reports of every well-formed block of a run's output, in order.
std::vector<Report> reports_of(std::string_view out);

}  // namespace test
