#pragma once

// What the POSIX sources of platform/ know of a Directory: the descriptor
// inside it. Included by those sources (and POSIX tests) only.

#include <dirent.h>

#include <memory>
#include <utility>

#include "platform/directory.h"
#include "platform/scoped_fd.h"

namespace platform {

struct Directory::Native {
  ScopedFd fd;
};

// A Directory owning fd, an open directory (a valid descriptor).
inline Directory DirectoryOf(ScopedFd fd) {
  return Directory(std::make_unique<Directory::Native>(Directory::Native{std::move(fd)}));
}

inline int DescriptorOf(const Directory& directory) { return directory.native().fd.get(); }

struct CloseDirectoryStream {
  void operator()(DIR* stream) const { closedir(stream); }
};

// An open directory stream (opendir, fdopendir), closed when it goes.
using DirectoryStream = std::unique_ptr<DIR, CloseDirectoryStream>;

}  // namespace platform
