// Small files the publisher keeps in its state directory (the VOC learning, the calibration): read
// without waiting and replaced atomically, so a crash leaves the old file or the new one, never a
// mix.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace publisher {

// A step of a save or a read that failed: its name ("rename", "fsync its folder") and errno.
struct FileFailure {
  const char* step = "";
  int error = 0;
};

// Writes a temporary file beside `path` ("<name>.XXXXXX"), syncs it, renames it over `path` and
// syncs the folder. nullopt when saved.
std::optional<FileFailure> ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// Removes the temporary files of saves that were cut short beside `path`.
void RemoveCutShortSaves(const std::string& path);

// What the folder's entry of a path that is not a regular file is: "a directory", "a FIFO", ...
std::string KindOfFile(unsigned mode);

// The outcome of reading a state file.
struct SmallFileRead {
  enum class Outcome { kRead, kMissing, kUnreadable };
  Outcome outcome = Outcome::kRead;
  std::string bytes;   // at most the limit's bytes, when read
  std::string reason;  // why it could not be read, one phrase: "cannot read (...)", "not a ..."
};

// Opened without waiting (a FIFO never holds the start up) and read only when it is a regular
// file; at most `limit` bytes are read.
SmallFileRead ReadSmallFile(const std::string& path, size_t limit);

}  // namespace publisher
