/*
 * Turns the VOC index's learning into a 34-byte record and back, and keeps that record in a file.
 * Saving encodes the record and passes it to the atomic replace; loading reads at most one byte
 * beyond a full record and decodes it. Decoding goes through a chain of checks and hands out a
 * learning only when the last has passed, so each earlier exit carries a problem and a reason
 * instead. No state is held between calls: path, serial and time come from the caller. Preparing
 * belongs before loading, since it clears leftovers and tries out the folder.
 */
#include "voc_state_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "state_file.h"

namespace publisher {
namespace {

constexpr std::string_view kMagic = "EVOC";
constexpr int64_t kNsPerSecond = 1'000'000'000;
// A learnt mean lies within the accepted raw range (1..32767 above 20000) and its std is far
// below it; anything else did not come from the algorithm.
constexpr float kLearningLimit = 32768.0f;

// Layout: magic, version, serial, time of saving, mean, std, CRC-32 of everything before it.
constexpr size_t kVersionAt = 4;
// Each offset is the previous one plus that field's width: 4 + 2 = 6, 6 + 8 = 14, 14 + 8 = 22,
// then 26 and 30. The encoder appends without using them, so a changed field must be changed in
// both places.
constexpr size_t kSerialAt = 6;
constexpr size_t kSavedAtAt = 14;
constexpr size_t kMeanAt = 22;
constexpr size_t kStdAt = 26;
constexpr size_t kCrcAt = 30;
static_assert(kCrcAt + 4 == kVocStateFileSize);

// CRC-32 as in zip and Ethernet: reflected polynomial 0xEDB88320, initial and final 0xFFFFFFFF.
uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte of 0x80 or above would otherwise be
    // sign-extended and flip the upper 24 bits too.
    crc ^= static_cast<uint8_t>(c);
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Lowest byte first: 0x0102 in 2 bytes is appended as 02 01. Bits above the given width are
// dropped.
void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

// Does no bounds check: the caller must know that at + bytes lies within the input.
uint64_t GetLittleEndian(std::string_view in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<uint64_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  }
  return value;
}

VocStateLoad Problem(VocStateProblem problem, std::string reason) {
  VocStateLoad load;
  load.problem = problem;
  load.reason = std::move(reason);
  return load;
}

// A line longer than 159 characters is cut, not overrun. Paths can be longer, so they are joined
// on outside this function.
std::string Format(const char* format, auto... args) {
  char line[160];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// A std of zero is refused while a mean of zero passes, so a default VocLearning does not count as
// learnt.
bool Plausible(VocLearning learning) {
  return std::isfinite(learning.mean) && std::isfinite(learning.std) && learning.mean >= 0.0f &&
         learning.mean <= kLearningLimit && learning.std > 0.0f && learning.std <= kLearningLimit;
}

std::string Failure(const std::string& path, FileFailure failure) {
  return "VOC state " + path + ": cannot save (" + failure.step + ": " +
         std::strerror(failure.error) + ")";
}

}  // namespace

std::string EncodeVocState(VocLearning learning, uint64_t serial, int64_t saved_at_unix_ns) {
  std::string out(kMagic);
  PutLittleEndian(out, kVocStateFormatVersion, 2);
  PutLittleEndian(out, serial, 8);
  PutLittleEndian(out, static_cast<uint64_t>(saved_at_unix_ns), 8);
  PutLittleEndian(out, std::bit_cast<uint32_t>(learning.mean), 4);
  PutLittleEndian(out, std::bit_cast<uint32_t>(learning.std), 4);
  // The checksum is computed before anything is appended, so it covers exactly the first 30 bytes.
  PutLittleEndian(out, Crc32(out), 4);
  return out;
}

VocStateLoad DecodeVocState(std::string_view bytes, uint64_t serial, int64_t now_unix_ns) {
  const auto truncated = [&] {
    return Problem(VocStateProblem::kTruncated,
                   Format("truncated (%zu of %zu bytes)", bytes.size(), kVocStateFileSize));
  };
  // Too short to hold the version. An empty input or "EV" is a beginning of the magic and counts
  // as truncated, "EVX" as corrupt, and the whole magic plus one byte as truncated.
  if (bytes.size() < kSerialAt) {
    if (bytes.size() < kMagic.size() && kMagic.starts_with(bytes)) return truncated();
    if (bytes.size() < kMagic.size() || !bytes.starts_with(kMagic)) {
      return Problem(VocStateProblem::kCorrupt, "corrupt (not a VOC state file)");
    }
    return truncated();
  }
  if (!bytes.starts_with(kMagic)) {
    return Problem(VocStateProblem::kCorrupt, "corrupt (not a VOC state file)");
  }
  // Checked ahead of size and checksum, because another format version may have another length and
  // layout.
  const auto version = static_cast<unsigned>(GetLittleEndian(bytes, kVersionAt, 2));
  if (version != kVocStateFormatVersion) {
    return Problem(VocStateProblem::kWrongVersion,
                   Format("format version %u, this program reads version %u", version,
                          static_cast<unsigned>(kVocStateFormatVersion)));
  }
  if (bytes.size() < kVocStateFileSize) return truncated();
  if (bytes.size() > kVocStateFileSize) {
    return Problem(VocStateProblem::kCorrupt,
                   Format("corrupt (%zu bytes, expected %zu)", bytes.size(), kVocStateFileSize));
  }
  if (Crc32(bytes.substr(0, kCrcAt)) != GetLittleEndian(bytes, kCrcAt, 4)) {
    return Problem(VocStateProblem::kCorrupt, "corrupt (checksum mismatch)");
  }
  const VocLearning learning{
      .mean = std::bit_cast<float>(static_cast<uint32_t>(GetLittleEndian(bytes, kMeanAt, 4))),
      .std = std::bit_cast<float>(static_cast<uint32_t>(GetLittleEndian(bytes, kStdAt, 4)))};
  if (!Plausible(learning)) {
    return Problem(VocStateProblem::kCorrupt,
                   Format("corrupt (learnt mean %g and std %g are out of range)",
                          static_cast<double>(learning.mean), static_cast<double>(learning.std)));
  }
  const uint64_t saved_serial = GetLittleEndian(bytes, kSerialAt, 8);
  if (saved_serial != serial) {
    return Problem(VocStateProblem::kOtherSensor,
                   Format("from another sensor (serial 0x%012" PRIx64 ", this one 0x%012" PRIx64 ")",
                          saved_serial, serial));
  }
  const auto saved_at = static_cast<int64_t>(GetLittleEndian(bytes, kSavedAtAt, 8));
  VocStateLoad load;
  load.saved_at_unix_ns = saved_at;
  // Must come before the subtraction below, which would wrap to a huge age and report the file as
  // too old. Equal times pass, with age 0.
  if (saved_at > now_unix_ns) {
    load.problem = VocStateProblem::kFromTheFuture;
    load.reason = "saved later than now (the clock went back)";
    return load;
  }
  // Unsigned: the difference of any two signed 64-bit times fits. Whole seconds, in the check as
  // in the message, so that the message never says an age the check let through.
  const uint64_t age_s =
      (static_cast<uint64_t>(now_unix_ns) - static_cast<uint64_t>(saved_at)) / kNsPerSecond;
  // With the limit of 600 s, an age of 600.9 s counts as 600 and passes; 601 s is refused.
  if (age_s > static_cast<uint64_t>(kVocLearningMaxAgeSeconds)) {
    load.problem = VocStateProblem::kTooOld;
    load.reason = Format("too old (saved %" PRIu64 " s ago, at most %" PRId64 " s)", age_s,
                         kVocLearningMaxAgeSeconds);
    return load;
  }
  load.learning = learning;
  return load;
}

std::optional<std::string> SaveVocStateFile(const std::string& path, VocLearning learning,
                                            uint64_t serial, int64_t now_unix_ns) {
  if (auto failure = ReplaceFileAtomically(path, EncodeVocState(learning, serial, now_unix_ns)))
    return Failure(path, *failure);
  return std::nullopt;
}

std::optional<std::string> PrepareVocStateFile(const std::string& path) {
  RemoveCutShortSaves(path);
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file is accepted. When it fails, as for a
  // file not yet there, the probe below decides.
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    return "VOC state " + path + ": " + KindOfFile(status.st_mode);
  }
  // The one sure test of whether a save can succeed is the save's own first step.
  std::string probe = path + ".XXXXXX";
  // mkstemp writes the name it chose over the X's, so probe afterwards holds the real path that
  // unlink needs.
  const int fd = mkstemp(probe.data());
  if (fd < 0) return Failure(path, {"create a temporary file", errno});
  close(fd);
  unlink(probe.c_str());
  return std::nullopt;
}

VocStateLoad LoadVocStateFile(const std::string& path, uint64_t serial, int64_t now_unix_ns) {
  const std::string prefix = "VOC state " + path + ": ";
  // One byte more than a valid file tells a longer file from a valid one; nothing more is read.
  const SmallFileRead file = ReadSmallFile(path, kVocStateFileSize + 1);
  if (file.outcome == SmallFileRead::Outcome::kMissing)
    return Problem(VocStateProblem::kMissing, prefix + file.reason);
  if (file.outcome == SmallFileRead::Outcome::kUnreadable)
    return Problem(VocStateProblem::kUnreadable, prefix + file.reason);
  VocStateLoad load = DecodeVocState(file.bytes, serial, now_unix_ns);
  // The decoder knows no path, so its reason gets the prefix here; a usable load keeps its reason
  // empty.
  if (load.problem != VocStateProblem::kNone) load.reason = prefix + load.reason;
  return load;
}

}  // namespace publisher
