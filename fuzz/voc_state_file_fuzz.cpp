// The VOC state file's decoder on arbitrary bytes: never misbehaves, and whatever it accepts is
// exactly what saving that learning writes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "voc_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kSerial = 0x0123456789AB;
  constexpr int64_t kNow = 1'700'000'000'123'456'789 + 300'000'000'000;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const publisher::VocStateLoad load = publisher::DecodeVocState(bytes, kSerial, kNow);
  if (load.learning != std::nullopt) {
    if (publisher::EncodeVocState(*load.learning, kSerial, load.saved_at_unix_ns) != bytes) {
      std::abort();
    }
  } else if (load.reason.empty() || load.reason.find('\n') != std::string::npos) {
    std::abort();
  }
  return 0;
}
