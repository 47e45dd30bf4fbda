#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace testing_support {

// A tmpfs of a given size mounted on a fresh directory, for a disk that can
// be filled in a moment. The mount happens in a mount namespace of the
// calling thread's own, so nothing outside sees it, and it goes with the
// process even when a test dies on the way. Mounting needs root: the
// constructor throws std::system_error when the kernel refuses it.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(std::uint64_t bytes);
  // Why this machine cannot give one, or nothing when it can: tried in a
  // child process, so the caller's namespace stays as it is. Not root, or a
  // root directory that is no mount point of its own (a chroot), are the
  // usual reasons.
  static std::optional<std::string> WhyUnavailable();
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  const std::string& path() const { return directory_.path(); }
  std::string File(std::string_view name) const { return directory_.File(name); }
  // The bytes an ordinary user may still write.
  std::uint64_t Available() const;

 private:
  TempDir directory_;
};

}  // namespace testing_support
