#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/digest.h"

namespace publish {

// What tells one version of a file from another without reading it. The
// change time is left out: making a hard link changes it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;

  static FileIdentity Of(const struct stat& info);
  bool operator==(const FileIdentity&) const = default;
};

struct HashedFile {
  platform::Sha256Digest digest{};
  FileIdentity identity;  // as it was while it was read
};

// Whether the last part of a path may be a symbolic link to the file.
enum class Links { kRefused, kFollowed };

// Reads the regular file at path once and gives its SHA-256; each piece read
// is added to progress. Throws PublishError, naming path, when it cannot be
// opened or read, is no regular file, or changed while it was read.
HashedFile HashFile(const std::string& path, std::atomic<std::uint64_t>& progress,
                    Links links = Links::kRefused);

// "<path>: <what errno says>", for PublishError.
std::string ErrnoText(const std::string& path, int error);

}  // namespace publish
