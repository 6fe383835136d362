/*
 * Makes a value printable by walking it one UTF-8 sequence at a time, copying what is readable and
 * escaping the rest byte by byte.
 */
#include "mqtt_quoted.h"

#include <cstddef>

namespace publisher {
namespace {

constexpr std::size_t kLongestShown = 64;
constexpr std::size_t kShownOfALongOne = 60;

// The length of the UTF-8 sequence that starts `text` (a lead byte and its continuation bytes),
// or 0 when it is none.
std::size_t SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards would pass U+10FFFF, so none
  // of them is a lead byte.
  const std::size_t length = lead < 0x80                  ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

std::string Quoted(std::string_view text) {
  const std::size_t size = text.size();
  const bool cut = size > kLongestShown;
  // The cut counts bytes and may split a character: if 0xC3 0xA9 straddles the limit, the 0xC3
  // left over is shown as \xc3.
  if (cut) text = text.substr(0, kShownOfALongOne);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "'" + std::string(text).
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('\'');
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    const std::size_t length = SequenceLength(text);
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      constexpr char kHex[] = "0123456789abcdef";
      quoted.append("\\x");
      quoted.push_back(kHex[byte >> 4]);
      quoted.push_back(kHex[byte & 0x0F]);
      // Only one byte goes, so a valid sequence right after a bad byte is still shown as text.
      text.remove_prefix(1);
    } else {
      quoted.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  if (cut) quoted.append("...");
  quoted.push_back('\'');
  if (cut) quoted.append(" (" + std::to_string(size) + " bytes)");
  return quoted;
}

}  // namespace publisher
