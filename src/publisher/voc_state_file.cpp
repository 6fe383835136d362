#include "voc_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace publisher {
namespace {

constexpr std::string_view kMagic = "EVOC";
constexpr int64_t kNsPerSecond = 1'000'000'000;
// A learnt mean lies within the accepted raw range (1..32767 above 20000) and its std is far
// below it; anything else did not come from the algorithm.
constexpr float kLearningLimit = 32768.0f;

// Layout: magic, version, serial, time of saving, mean, std, CRC-32 of everything before it.
constexpr size_t kVersionAt = 4;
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
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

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

std::string Format(const char* format, auto... args) {
  char line[160];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

bool Plausible(VocLearning learning) {
  return std::isfinite(learning.mean) && std::isfinite(learning.std) && learning.mean >= 0.0f &&
         learning.mean <= kLearningLimit && learning.std > 0.0f && learning.std <= kLearningLimit;
}

std::string Failure(const std::string& path, const char* step, int error) {
  return "VOC state " + path + ": cannot save (" + step + ": " + std::strerror(error) + ")";
}

// A save's temporary file: the state file's name and mkstemp's six letters and digits.
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

bool IsTemporaryOf(const std::string& name, const std::string& file_name) {
  if (name.size() != file_name.size() + kTemporarySuffix.size() || !name.starts_with(file_name) ||
      name[file_name.size()] != '.')
    return false;
  const auto letters = name.end() - static_cast<std::ptrdiff_t>(kTemporarySuffix.size() - 1);
  return std::all_of(letters, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// A save killed between creating its temporary file and renaming it leaves the file behind.
void RemoveCutShortSaves(const std::filesystem::path& file) {
  const std::filesystem::path parent = file.parent_path();
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  const std::string file_name = file.filename().string();
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (IsTemporaryOf(entry->path().filename().string(), file_name) &&
        entry->symlink_status(error).type() == std::filesystem::file_type::regular)
      unlink(entry->path().c_str());
  }
}

std::string NotARegularFile(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "of another kind";
  return std::string("not a regular file (") + kind + ")";
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string EncodeVocState(VocLearning learning, uint64_t serial, int64_t saved_at_unix_ns) {
  std::string out(kMagic);
  PutLittleEndian(out, kVocStateFormatVersion, 2);
  PutLittleEndian(out, serial, 8);
  PutLittleEndian(out, static_cast<uint64_t>(saved_at_unix_ns), 8);
  PutLittleEndian(out, std::bit_cast<uint32_t>(learning.mean), 4);
  PutLittleEndian(out, std::bit_cast<uint32_t>(learning.std), 4);
  PutLittleEndian(out, Crc32(out), 4);
  return out;
}

VocStateLoad DecodeVocState(std::string_view bytes, uint64_t serial, int64_t now_unix_ns) {
  const auto truncated = [&] {
    return Problem(VocStateProblem::kTruncated,
                   Format("truncated (%zu of %zu bytes)", bytes.size(), kVocStateFileSize));
  };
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
  if (saved_at > now_unix_ns) {
    load.problem = VocStateProblem::kFromTheFuture;
    load.reason = "saved later than now (the clock went back)";
    return load;
  }
  // Unsigned: the difference of any two signed 64-bit times fits. Whole seconds, in the check as
  // in the message, so that the message never says an age the check let through.
  const uint64_t age_s =
      (static_cast<uint64_t>(now_unix_ns) - static_cast<uint64_t>(saved_at)) / kNsPerSecond;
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
  std::string temporary = path + std::string(kTemporarySuffix);
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return Failure(path, "create a temporary file", errno);
  const char* failed_step = nullptr;
  int failed_errno = 0;
  const auto fail = [&](const char* step) {
    if (failed_step) return;
    failed_step = step;
    failed_errno = errno;
  };
  if (!WriteAll(fd, EncodeVocState(learning, serial, now_unix_ns))) {
    fail("write");
  } else if (fsync(fd) != 0) {
    fail("fsync");
  }
  if (close(fd) != 0) fail("close");
  if (!failed_step && rename(temporary.c_str(), path.c_str()) != 0) fail("rename");
  if (failed_step) {
    unlink(temporary.c_str());
    return Failure(path, failed_step, failed_errno);
  }
  // The rename lives in the folder's entries: sync them too, or a power cut may undo it.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return Failure(path, "open its folder", errno);
  const bool synced = fsync(folder_fd) == 0;
  const int sync_errno = errno;
  close(folder_fd);
  if (!synced) return Failure(path, "fsync its folder", sync_errno);
  return std::nullopt;
}

std::optional<std::string> PrepareVocStateFile(const std::string& path) {
  const std::filesystem::path file(path);
  RemoveCutShortSaves(file);
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    return "VOC state " + path + ": " + NotARegularFile(status.st_mode);
  }
  // The one sure test of whether a save can succeed is the save's own first step.
  std::string probe = path + std::string(kTemporarySuffix);
  const int fd = mkstemp(probe.data());
  if (fd < 0) return Failure(path, "create a temporary file", errno);
  close(fd);
  unlink(probe.c_str());
  return std::nullopt;
}

VocStateLoad LoadVocStateFile(const std::string& path, uint64_t serial, int64_t now_unix_ns) {
  const std::string prefix = "VOC state " + path + ": ";
  // Non-blocking: opening a FIFO for reading would wait for a writer for ever.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return Problem(VocStateProblem::kMissing, prefix + "none saved yet");
    return Problem(VocStateProblem::kUnreadable, prefix + "cannot read (" + std::strerror(errno) + ")");
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const std::string reason = NotARegularFile(status.st_mode);
    close(fd);
    return Problem(VocStateProblem::kUnreadable, prefix + reason);
  }
  // One byte more than a valid file tells a longer file from a valid one; nothing more is read.
  std::array<char, kVocStateFileSize + 1> buffer;
  size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t n = read(fd, buffer.data() + size, buffer.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = std::strerror(errno);
      close(fd);
      return Problem(VocStateProblem::kUnreadable, prefix + "cannot read (" + error + ")");
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  close(fd);
  VocStateLoad load = DecodeVocState(std::string_view(buffer.data(), size), serial, now_unix_ns);
  if (load.problem != VocStateProblem::kNone) load.reason = prefix + load.reason;
  return load;
}

}  // namespace publisher
