#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "publish/clients_option.h"

namespace publish {

// One file of a release folder.
struct ReleaseFile {
  std::string relative;  // below the release folder, "/" between folders
  // The manifest Name: the same path with "\" between folders, in the
  // clients' encoding.
  std::string name;
  std::uint64_t bytes = 0;  // its size when the walk saw it, for progress bars
};

// What a walk found: the files in byte order of their paths, and one line per
// entry that cannot be published, each naming the entry.
struct ReleaseWalk {
  std::vector<ReleaseFile> files;
  std::vector<std::string> problems;
};

// Walks the folder `release` (its own path may be a symbolic link) without
// following a symbolic link below it. Only regular files are published: a
// symbolic link, a special file, a folder that cannot be read and a file
// under a name that the updater would refuse, place elsewhere, or keep one
// record for together with another file are problems, and so is a name
// that the clients' encoding cannot hold exactly.
ReleaseWalk WalkRelease(const std::string& release, Clients clients);

// Why the updater on `clients` cannot take `relative` as a manifest Name, or
// empty text when it can.
std::string NameProblem(const std::string& relative, Clients clients);

}  // namespace publish
