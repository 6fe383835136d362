/*
 * Saves a file by writing a temporary one beside it, syncing it and renaming it over the target,
 * and reads one back up to a size limit. A save removes its own temporary when a step fails; a
 * crash before the rename leaves one behind, which RemoveCutShortSaves finds by its name. Both
 * rely on kTemporarySuffix, so the name made and the name matched must change together.
 */
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace publisher {
namespace {

// A save's temporary file: the file's name and mkstemp's six letters and digits.
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// For "voc.json" this accepts "voc.json.a1B2c3" but not "voc.json.backup", whose suffix is one
// character too long, nor "voc.json" itself. The length test comes first, so the index below stays
// in range.
bool IsTemporaryOf(const std::string& name, const std::string& file_name) {
  if (name.size() != file_name.size() + kTemporarySuffix.size() || !name.starts_with(file_name) ||
      name[file_name.size()] != '.')
    return false;
  const auto letters = name.end() - static_cast<std::ptrdiff_t>(kTemporarySuffix.size() - 1);
  return std::all_of(letters, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::filesystem::path FolderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// write may take only part of the bytes, so the loop goes on with the rest. On false, errno holds
// the reason.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write of nothing sets no errno, so one is given here for the caller to report.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

SmallFileRead Unreadable(std::string reason) {
  return {SmallFileRead::Outcome::kUnreadable, {}, std::move(reason)};
}

}  // namespace

std::optional<FileFailure> ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
  std::string temporary = path + std::string(kTemporarySuffix);
  // mkstemp puts the chosen name into `temporary` itself. The file lies in the target's folder
  // because rename cannot cross filesystems.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return FileFailure{"create a temporary file", errno};
  std::optional<FileFailure> failure;
  // Keeps the first failure only, and reads errno, so it must run before another call can change
  // it.
  const auto fail = [&](const char* step) {
    if (!failure) failure = FileFailure{step, errno};
  };
  if (!WriteAll(fd, bytes)) {
    fail("write");
  } else if (fsync(fd) != 0) {
    fail("fsync");
  }
  // Closed after a failed write too, so the descriptor never leaks; an error that close reports
  // also stops the rename.
  if (close(fd) != 0) fail("close");
  if (!failure && rename(temporary.c_str(), path.c_str()) != 0) fail("rename");
  if (failure) {
    unlink(temporary.c_str());
    return failure;
  }
  // The rename lives in the folder's entries: sync them too, or a power cut may undo it.
  const int folder_fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on `path` already holds the new bytes: a failure returned below means only that the
  // rename may not outlast a power cut.
  if (folder_fd < 0) return FileFailure{"open its folder", errno};
  const bool synced = fsync(folder_fd) == 0;
  // Kept before close, which may overwrite errno.
  const int sync_errno = errno;
  close(folder_fd);
  if (!synced) return FileFailure{"fsync its folder", sync_errno};
  return std::nullopt;
}

// Must not run during a save of the same path, whose live temporary would match as well. Links are
// not followed, and a folder that cannot be read ends the walk silently.
void RemoveCutShortSaves(const std::string& path) {
  const std::string file_name = std::filesystem::path(path).filename().string();
  std::error_code error;
  for (std::filesystem::directory_iterator entry(FolderOf(path), error), end;
       !error && entry != end; entry.increment(error)) {
    if (IsTemporaryOf(entry->path().filename().string(), file_name) &&
        entry->symlink_status(error).type() == std::filesystem::file_type::regular)
      unlink(entry->path().c_str());
  }
}

std::string KindOfFile(unsigned mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "of another kind";
  return std::string("not a regular file (") + kind + ")";
}

SmallFileRead ReadSmallFile(const std::string& path, size_t limit) {
  // Non-blocking: opening a FIFO for reading would wait for a writer for ever.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return {SmallFileRead::Outcome::kMissing, {}, "none saved yet"};
    return Unreadable(std::string("cannot read (") + std::strerror(errno) + ")");
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const std::string reason = KindOfFile(status.st_mode);
    close(fd);
    return Unreadable(reason);
  }
  std::string bytes(limit, '\0');
  size_t size = 0;
  // Ends at the end of the file or at `limit`; a longer file comes back cut to `limit` bytes and
  // still as kRead.
  while (size < limit) {
    const ssize_t n = read(fd, bytes.data() + size, limit - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = std::strerror(errno);
      close(fd);
      return Unreadable("cannot read (" + error + ")");
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(size);
  return {SmallFileRead::Outcome::kRead, std::move(bytes), {}};
}

}  // namespace publisher
