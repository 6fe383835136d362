/*
 * Cuts the monitor's output at its separators and reads each block into numbers with a single
 * regular expression. parse_block takes the capture groups strictly in order, so the pattern and
 * the assignments must change together. blocks_of and complete_blocks return views into the
 * caller's text, which must outlive them, while a Report owns what it holds.
 */
#include "report_format.h"

#include <regex>

namespace test {

namespace {

const std::regex& block_pattern() {
  // Padding in front is allowed but exactly two decimals are required: "  21.25" matches, "21.5"
  // does not.
  static const std::string fixed = R"( *(-?[0-9]+\.[0-9]{2}))";
  static const std::string whole = R"((-?[0-9]+))";
  static const std::string angle = R"((-?[0-9]+\.[0-9]{2}))";
  // Compiled once, on the first call. The last group is [\s\S]* because a dot would stop at a line
  // break.
  static const std::regex pattern(
      "\r\n pressure :" + fixed + "hPa\r\n"
      "\r\n temp :" + fixed + "\xE2\x84\x83\r\n"
      "\r\n hum :" + fixed + "\xEF\xBC\x85\r\n"
      "\r\n Lux = ([0-9]+)\r\n"
      "\r\n UVS: " + whole + "\r\n"
      "\r\n gas : ([0-9]+)\r\n"
      "\r\n Roll: " + angle + " Pitch: " + angle + " Yaw: " + angle + " \r\n"
      "\r\n Acceleration: X: " + whole + " Y: " + whole + " Z: " + whole + " \r\n"
      "\r\n Gyroscope: X: " + whole + " Y: " + whole + " Z: " + whole + " \r\n"
      "\r\n Magnetic: X: " + whole + " Y: " + whole + " Z: " + whole + " \r\n"
      "([\\s\\S]*)",
      std::regex::optimize);
  return pattern;
}

}  // namespace

std::optional<Report> parse_block(std::string_view block) {
  if (!block.starts_with(kSeparator)) return std::nullopt;
  block.remove_prefix(kSeparator.size());
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(block.begin(), block.end(), match, block_pattern())) return std::nullopt;
  // Group 0 is the whole match, so the numbers start at 1 and each call below moves on by one.
  int group = 1;
  const auto real = [&] { return std::stod(match[group++].str()); };
  const auto count = [&] { return std::stol(match[group++].str()); };
  Report report{};
  report.pressure_hpa = real();
  report.temperature_c = real();
  report.humidity_pct = real();
  report.lux = count();
  report.uvs = count();
  report.gas = count();
  report.roll = real();
  report.pitch = real();
  report.yaw = real();
  // The nine axes are groups 10 to 18, which leaves `group` at 19, the text after the report.
  for (auto* axes : {&report.acceleration, &report.gyroscope, &report.magnetic})
    for (long& axis : *axes) axis = count();
  report.after = match[group].str();
  return report;
}

std::vector<std::string_view> blocks_of(std::string_view out) {
  std::vector<std::string_view> blocks;
  size_t at = out.find(kSeparator);
  while (at != std::string_view::npos) {
    const size_t next = out.find(kSeparator, at + kSeparator.size());
    // The last block has no separator after it, and a length of npos takes the rest of the text.
    blocks.push_back(out.substr(at, next == std::string_view::npos ? next : next - at));
    at = next;
  }
  return blocks;
}

CompleteBlocks complete_blocks(std::string_view pending) {
  CompleteBlocks complete;
  size_t start = pending.find(kSeparator);
  if (start == std::string_view::npos) {
    complete.consumed = pending.size();
    return complete;
  }
  // With separators at 40, 500 and 900, the blocks are 40 to 500 and 500 to 900, and `consumed` is
  // 900: the unfinished block stays with the caller. With only the one at 40 there are no blocks
  // and `consumed` is 40.
  for (size_t next; (next = pending.find(kSeparator, start + 1)) != std::string_view::npos;
       start = next)
    complete.blocks.push_back(pending.substr(start, next - start));
  complete.consumed = start;
  return complete;
}

std::vector<Report> reports_of(std::string_view out) {
  std::vector<Report> reports;
  // Blocks that do not parse are left out, so there may be fewer reports than blocks.
  for (const auto block : blocks_of(out))
    if (auto report = parse_block(block)) reports.push_back(std::move(*report));
  return reports;
}

}  // namespace test
