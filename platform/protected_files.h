#pragma once

#include <string>
#include <vector>

#include "platform/directory.h"

namespace platform {

// Files that a replacement never replaces or removes, however its target is
// spelled: a symbolic link to their directory on the way, another case, a
// short (8.3) alias or a hard link all lead to the same file, which a check
// of names alone misses. A target is one of them when it is the same file
// (the same identity, platform::Directory::IdentityOf) as one that exists,
// or, for one that does not exist yet, the same name (as the system spells
// names) in the same directory.
class ProtectedFiles {
 public:
  // Protects nothing.
  ProtectedFiles() = default;
  // The files `names` directly in the directory at `directory` (ending in
  // "/"), looked at afresh at every check: a file replaced since keeps its
  // protection under its new identity.
  ProtectedFiles(std::string directory, std::vector<std::string> names);

  // Throws std::system_error (operation not permitted) naming `what` when
  // `leaf` in `directory` is one of the files; throws std::system_error
  // too when what it needs to compare cannot be told, as refusing is then
  // the safe answer.
  void RefuseIfProtected(const Directory& directory, const std::string& leaf,
                         const std::string& what) const;

 private:
  std::string directory_;
  std::vector<std::string> names_;
};

}  // namespace platform
