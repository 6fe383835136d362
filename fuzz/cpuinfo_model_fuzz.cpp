// The board-model check on arbitrary /proc/cpuinfo bytes: it finds the Pi 5 exactly when the
// text holds its name, wherever the reader's chunks split it.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "DEV_Config.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile cpuinfo(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int expected = text.find("Raspberry Pi 5") != std::string_view::npos ? 1 : 0;
  if (DEV_Model_Is_Pi5(cpuinfo.path()) != expected) std::abort();
  return 0;
}
