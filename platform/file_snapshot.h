#pragma once

#include <cstdint>
#include <string>

#include "platform/path_beneath.h"

namespace platform {

// The bytes of the regular file `path` names, looked up beneath its root,
// read whole into memory at once: a copy of this process's own, which no
// other process can change or cut short while it is used. (A mapping of the
// file could be cut short: on POSIX systems reading a mapped page past the
// file's new end ends the process with SIGBUS.) A file larger than
// max_bytes, also one that grows past it while it is read, is refused
// (EFBIG), as is one that is no regular file. Throws std::system_error.
std::string FileSnapshot(const PathBeneath& path, std::int64_t max_bytes);

}  // namespace platform
