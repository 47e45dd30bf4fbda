#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/scoped_fd.h"

namespace testing_support {

// Both ends of a fresh pipe, each owned. Throws std::system_error when the
// system gives none.
struct Pipe {
  Pipe() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    read_end = platform::ScopedFd(fds[0]);
    write_end = platform::ScopedFd(fds[1]);
  }
  platform::ScopedFd read_end;
  platform::ScopedFd write_end;
};

}  // namespace testing_support
