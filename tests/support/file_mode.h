#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

// The permission bits (07777) of the file at `path`; throws std::system_error
// when it cannot be looked at.
mode_t FileMode(const std::string& path);

// The process's file mode creation mask, left as it is.
mode_t CurrentUmask();

// Sets the process's file mode creation mask for a scope; the earlier mask
// comes back when the object goes.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t earlier_;
};

}  // namespace testing_support
