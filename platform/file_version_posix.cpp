#include "platform/file_version.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/descriptor_io.h"
#include "platform/scoped_fd.h"

namespace platform {
namespace {

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileVersion VersionOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size), Nanoseconds(info.st_mtim),
          Nanoseconds(info.st_ctim)};
}

bool IsMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// Reads the rest of an open file into bytes; `expected` is the size it had,
// but it may have grown since.
bool ReadToEnd(int fd, std::size_t expected, std::string& bytes) {
  bytes.resize(expected + 1);  // one byte more, so that reaching the end shows
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
    const std::optional<std::size_t> got = ReadAll(fd, bytes.data() + have, bytes.size() - have);
    if (!got) return false;
    have += *got;
    if (have < bytes.size()) break;
  }
  bytes.resize(have);
  return true;
}

}  // namespace

FileState StatFile(const std::string& path, FileVersion& version) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return IsMissing(errno) ? FileState::kMissing : FileState::kUnreadable;
  }
  version = VersionOf(info);
  return FileState::kPresent;
}

FileState ReadWholeFile(const std::string& path, std::string& bytes, FileVersion& version) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return IsMissing(errno) ? FileState::kMissing : FileState::kUnreadable;
  struct stat info {};
  std::string read;
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !ReadToEnd(fd.get(), static_cast<std::size_t>(info.st_size), read)) {
    return FileState::kUnreadable;
  }
  bytes = std::move(read);
  version = VersionOf(info);
  return FileState::kPresent;
}

}  // namespace platform
