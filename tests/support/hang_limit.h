// How long a test waits on a real process or broker before it calls the wait a hang: far longer
// than any wait takes on a loaded two-core machine, under the sanitizers or under emulation.
#pragma once

#include <chrono>

namespace test {

inline constexpr std::chrono::seconds kHangLimit{60};

}  // namespace test
