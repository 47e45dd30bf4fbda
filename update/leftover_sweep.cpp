#include "update/leftover_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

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

int RemoveLeftovers(int directory_fd) noexcept {
  // The listing takes a descriptor of its own, which closing it closes.
  const int own_fd = fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
  if (own_fd < 0) return 0;
  const platform::DirectoryStream listing(fdopendir(own_fd));
  if (!listing) {
    close(own_fd);
    return 0;
  }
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

void LeftoverSweep::Before(const platform::PathBeneath& path) noexcept {
  try {
    // The pass names most directories many times over, by the same text;
    // a text met before names a directory cleared before. (Should the
    // directory it names have changed meanwhile, the new one keeps its
    // leftovers until the next pass: this sweep never clears a directory
    // twice.)
    const std::size_t last_slash = path.name.rfind('/');
    std::string text =
        path.root + '\0' + path.name.substr(0, last_slash == std::string::npos ? 0 : last_slash);
    if (swept_texts_.contains(text)) return;
    const platform::ParentDirectory parent = platform::OpenParentBeneath(path);
    // A directory is known by its identity, not by the text that named it:
    // "sub/x", "./sub/x" and a link to "sub" reach one directory, and a
    // second sweep there would remove a temporary file that this pass is
    // still writing.
    struct stat info {};
    if (fstat(parent.fd.get(), &info) != 0) return;
    swept_texts_.insert(std::move(text));
    if (!swept_.emplace(info.st_dev, info.st_ino).second) return;
    RemoveLeftovers(parent.fd.get());
  } catch (...) {
    // A directory that cannot be reached beneath the root is passed over, as
    // is everything when there is no memory for the bookkeeping.
  }
}

}  // namespace update
