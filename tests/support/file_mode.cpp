#include "tests/support/file_mode.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace testing_support {

mode_t FileMode(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    const int error = errno;
    throw std::system_error(error, std::generic_category(), "stat " + path);
  }
  return info.st_mode & 07777;
}

mode_t CurrentUmask() {
  // umask can only be read by setting it; the old mask goes straight back.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

ScopedUmask::ScopedUmask(mode_t mask) : earlier_(umask(mask)) {}

ScopedUmask::~ScopedUmask() { umask(earlier_); }

}  // namespace testing_support
