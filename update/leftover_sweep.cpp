#include "update/leftover_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/directory_stream.h"
#include "platform/replacement_name.h"

namespace update {
namespace {

bool IsRegularFile(int directory_fd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat info {};
  return fstatat(directory_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode);
}

}  // namespace

int RemoveLeftovers(const std::string& directory) noexcept {
  const platform::DirectoryStream listing(opendir(directory.c_str()));
  if (!listing) return 0;
  const int directory_fd = dirfd(listing.get());
  int removed = 0;
  try {
    while (const dirent* entry = readdir(listing.get())) {
      if (!platform::IsReplacementName(entry->d_name)) continue;
      if (!IsRegularFile(directory_fd, *entry)) continue;
      if (unlinkat(directory_fd, entry->d_name, 0) == 0) ++removed;
    }
  } catch (...) {
    // No memory to compare a name: the rest stays for the next pass.
  }
  return removed;
}

void LeftoverSweep::Before(const std::string& path) noexcept {
  try {
    std::string directory = std::filesystem::path(path).parent_path().string();
    if (directory.empty()) directory = ".";
    if (!swept_.insert(directory).second) return;
    RemoveLeftovers(directory);
  } catch (...) {
    // No memory for the bookkeeping: the write goes ahead unswept.
  }
}

}  // namespace update
