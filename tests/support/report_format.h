// What a well-formed report block looks like, for tests that read the monitor's output in bulk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test {

// The block's first line and the interrupt line, each with puts's line feed. Inline, so that
// they are ready before any test file's own constants that are made from them.
inline const std::string kSeparator =
    "\r\n /-------------------------------------------------------------/ \r\n";
inline const std::string kExitLine = "\r\nHandler:exit\r\n";

// True when `block` (from a separator up to the next one) holds the eleven report lines with
// numbers in every place, and nothing else but sensor messages before its separator.
bool well_formed_block(std::string_view block);

// The blocks of a run's output: the text from each separator to the next (or to the end).
std::vector<std::string_view> blocks_of(std::string_view out);

// The last block of a run's output, with what follows it.
std::string last_block(std::string_view out);

}  // namespace test
