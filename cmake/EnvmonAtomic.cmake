# envmon_atomic: what a 64-bit std::atomic needs to link. On ARMv6 (32-bit Raspberry Pi OS, Pi 1
# and Zero) there is no 64-bit exclusive load/store, so GCC calls __atomic_load_8 and friends in
# libatomic; aarch64, ARMv7 and x86-64 need nothing.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

set(ENVMON_ATOMIC64_PROBE [[
#include <atomic>
#include <cstdint>
std::atomic<std::int64_t> signed_value{0};
std::atomic<std::uint64_t> unsigned_value{0};
int main() {
  std::int64_t expected = signed_value.load();
  signed_value.compare_exchange_strong(expected, expected + 1);
  return static_cast<int>(unsigned_value.fetch_add(1) + static_cast<std::uint64_t>(expected));
}
]])

cmake_push_check_state(RESET)
check_cxx_source_compiles("${ENVMON_ATOMIC64_PROBE}" ENVMON_ATOMIC64_LINKS_PLAIN)
cmake_pop_check_state()

add_library(envmon_atomic INTERFACE)
set(ENVMON_NEEDS_LIBATOMIC OFF)
if(NOT ENVMON_ATOMIC64_LINKS_PLAIN)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${ENVMON_ATOMIC64_PROBE}" ENVMON_ATOMIC64_LINKS_WITH_LIBATOMIC)
  cmake_pop_check_state()
  if(NOT ENVMON_ATOMIC64_LINKS_WITH_LIBATOMIC)
    message(FATAL_ERROR "64-bit atomics link neither on their own nor with libatomic")
  endif()
  target_link_libraries(envmon_atomic INTERFACE atomic)
  set(ENVMON_NEEDS_LIBATOMIC ON)
endif()
