#pragma once

// What the POSIX sources of platform/ know of a File: the descriptor inside
// it. Included by those sources only.

#include <memory>
#include <utility>

#include "platform/file.h"
#include "platform/scoped_fd.h"

namespace platform {

struct File::Native {
  ScopedFd fd;
};

// A File owning fd, an open file (a valid descriptor).
inline File FileOf(ScopedFd fd) {
  return File(std::make_unique<File::Native>(File::Native{std::move(fd)}));
}

inline int DescriptorOf(const File& file) { return file.native().fd.get(); }

}  // namespace platform
