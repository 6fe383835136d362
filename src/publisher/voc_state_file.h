// The VOC index's learning on disk, so that a restart does not start a new learning period. The
// file is small and binary (little-endian, CRC-32 checked): a format version, the SGP40's serial
// number, the wall-clock time of saving and the learnt mean and std. It is replaced atomically,
// so a crash leaves the old file or the new one, never a mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "voc_index.h"

namespace publisher {

inline constexpr uint16_t kVocStateFormatVersion = 1;
inline constexpr size_t kVocStateFileSize = 34;

enum class VocStateProblem {
  kNone,
  kMissing,  // no file yet: the usual first start, no reason to complain
  kUnreadable,
  kTruncated,
  kCorrupt,
  kWrongVersion,
  kOtherSensor,
  kTooOld,
  kFromTheFuture,  // saved later than now: the wall clock went back
};

struct VocStateLoad {
  std::optional<VocLearning> learning;  // set exactly when the file can be used
  int64_t saved_at_unix_ns = 0;         // when it was saved, if it could be read
  VocStateProblem problem = VocStateProblem::kNone;
  std::string reason;  // why it cannot be used, one line; empty when it can
};

// Times are the wall clock (CLOCK_REALTIME) in ns since the Unix epoch: the file outlives a
// reboot, which a monotonic clock does not. `serial` is the SGP40's 48-bit serial number.
std::string EncodeVocState(VocLearning learning, uint64_t serial, int64_t saved_at_unix_ns);
VocStateLoad DecodeVocState(std::string_view bytes, uint64_t serial, int64_t now_unix_ns);

// Writes a temporary file beside `path`, syncs it, renames it over `path` and syncs the folder.
// Returns nullopt when saved, otherwise the reason (one line, naming the path).
std::optional<std::string> SaveVocStateFile(const std::string& path, VocLearning learning,
                                            uint64_t serial, int64_t now_unix_ns);

// At start, before the file is read: removes the temporary files of saves that were cut short
// beside `path` ("<name>.XXXXXX"), and finds out whether the learning can be kept there. nullopt
// when it can; otherwise the reason (one line, naming the path): the path is something other
// than a regular file, or no file can be created beside it.
std::optional<std::string> PrepareVocStateFile(const std::string& path);

// Opened without waiting (a FIFO never holds the start up) and read only when it is a regular
// file. The reason, when there is one, names the path.
VocStateLoad LoadVocStateFile(const std::string& path, uint64_t serial, int64_t now_unix_ns);

}  // namespace publisher
