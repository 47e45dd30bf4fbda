#pragma once

#include <cstdint>
#include <string>

namespace platform {

// What tells one version of a file from another without reading it: which
// file it is, its size and when its content and its metadata last changed
// (nanoseconds since 1970-01-01 UTC, the epoch of std::chrono::system_clock).
struct FileVersion {
  std::uint64_t volume = 0;
  std::uint64_t node = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

enum class FileState {
  kPresent,
  kMissing,     // nothing at the path, or a part of it is no directory
  kUnreadable,  // something is there that cannot be looked at or read
};

// The version of the file at path, without opening it.
FileState StatFile(const std::string& path, FileVersion& version);

// Opens, identifies and reads the whole file at path in one go, so that the
// version belongs to the bytes read. Only a regular file is read: anything
// else at the path (a FIFO is not waited on) is kUnreadable. On anything but
// kPresent, bytes and version are left as they were.
FileState ReadWholeFile(const std::string& path, std::string& bytes, FileVersion& version);

}  // namespace platform
