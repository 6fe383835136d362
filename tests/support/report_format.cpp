#include "report_format.h"

#include <regex>

namespace test {

namespace {

const std::regex& block_pattern() {
  static const std::string fixed = R"( *-?[0-9]+\.[0-9]{2})";
  static const std::string whole = R"(-?[0-9]+)";
  static const std::regex pattern(
      "\r\n pressure :" + fixed + "hPa\r\n"
      "\r\n temp :" + fixed + "\xE2\x84\x83\r\n"
      "\r\n hum :" + fixed + "\xEF\xBC\x85\r\n"
      "\r\n Lux = [0-9]+\r\n"
      "\r\n UVS: " + whole + "\r\n"
      "\r\n gas : [0-9]+\r\n"
      "\r\n Roll: -?[0-9]+\\.[0-9]{2} Pitch: -?[0-9]+\\.[0-9]{2} Yaw: -?[0-9]+\\.[0-9]{2} \r\n"
      "\r\n Acceleration: X: " + whole + " Y: " + whole + " Z: " + whole + " \r\n"
      "\r\n Gyroscope: X: " + whole + " Y: " + whole + " Z: " + whole + " \r\n"
      "\r\n Magnetic: X: " + whole + " Y: " + whole + " Z: " + whole + " \r\n"
      // What the next cycle's sensors print before their block, or the interrupt line.
      "[\\s\\S]*",
      std::regex::optimize);
  return pattern;
}

}  // namespace

bool well_formed_block(std::string_view block) {
  if (!block.starts_with(kSeparator)) return false;
  block.remove_prefix(kSeparator.size());
  return std::regex_match(block.begin(), block.end(), block_pattern());
}

std::vector<std::string_view> blocks_of(std::string_view out) {
  std::vector<std::string_view> blocks;
  size_t at = out.find(kSeparator);
  while (at != std::string_view::npos) {
    const size_t next = out.find(kSeparator, at + kSeparator.size());
    blocks.push_back(out.substr(at, next == std::string_view::npos ? next : next - at));
    at = next;
  }
  return blocks;
}

std::string last_block(std::string_view out) {
  const auto blocks = blocks_of(out);
  return blocks.empty() ? std::string() : std::string(blocks.back());
}

}  // namespace test
