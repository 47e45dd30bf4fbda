#pragma once

#include <dirent.h>

#include <memory>

namespace platform {

struct CloseDirectoryStream {
  void operator()(DIR* directory) const { closedir(directory); }
};

// An open directory stream (opendir), closed when it goes.
using DirectoryStream = std::unique_ptr<DIR, CloseDirectoryStream>;

}  // namespace platform
