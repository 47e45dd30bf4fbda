#pragma once

#include <string>
#include <string_view>

#include "platform/directory.h"

namespace platform {

// A file named by a path relative to a directory that the name may not
// leave: the program directory and a name from a manifest, say.
struct PathBeneath {
  // A file named by its full path: its own directory is the root, so only
  // the last part is looked up beneath it. Not explicit: wherever a
  // PathBeneath is asked for, a full path names a file as well.
  PathBeneath(const std::string& path);
  PathBeneath(std::string root, std::string name);

  // root and name joined, for messages.
  std::string Text() const;

  std::string root;  // an existing directory, by any path
  std::string name;  // "/" between the parts
};

// The directory that holds a PathBeneath's last part, open for reading, and
// that last part.
struct ParentDirectory {
  Directory directory;
  std::string leaf;
};

// Opens the directory of path.name's last part beneath path.root. Its
// directory parts are resolved by the kernel without leaving root: a
// symbolic link that leads out of it, by an absolute target or by "..", is
// refused (EXDEV), while one that stays inside is followed. Kernels without
// that kind of lookup get OpenDirectoryByWalk. The last part is returned as
// it is, so a symbolic link there is not followed. Throws std::system_error.
ParentDirectory OpenParentBeneath(const PathBeneath& path);

// Opens the directory `relative` beneath the directory root one part at a
// time, following no symbolic link at all (to the walk a link is no
// directory: ENOTDIR) and refusing ".." (EXDEV): stricter than the kernel's
// lookup, which follows links that stay inside. Throws std::system_error.
Directory OpenDirectoryByWalk(const Directory& root, std::string_view relative);

}  // namespace platform
