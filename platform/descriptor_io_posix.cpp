#include "platform/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

std::optional<std::size_t> ReadAll(int fd, char* buffer, std::size_t size) noexcept {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = read(fd, buffer + have, size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return have;
}

bool WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;  // nothing taken and no reason given: it would never end
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace platform
