/*
 * Closes ScopedFd's descriptors, either quietly with errno kept or reporting the close's result.
 */
#include "platform/scoped_fd.h"

#include <unistd.h>
#include <cerrno>

namespace platform {

void ScopedFd::Reset(int fd) noexcept {
  // Taking the descriptor already held keeps it open.
  if (fd_ >= 0 && fd_ != fd) {
    const int saved = errno;
    close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

bool ScopedFd::Close() noexcept {
  const int fd = Release();
  return fd < 0 || close(fd) == 0;
}

}  // namespace platform
