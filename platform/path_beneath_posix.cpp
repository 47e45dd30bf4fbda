/*
 * Opens, on Linux, the directory that holds a path's last part without leaving the path's root.
 * openat2 with RESOLVE_BENEATH does it in one call; where the kernel or a sandbox refuses that
 * call, a walk opens one part at a time with O_NOFOLLOW and refuses "..". The last part is only
 * split off, never opened.
 */
#include "platform/path_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/directory_posix.h"

namespace platform {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// openat2 with RESOLVE_BENEATH; -1 with errno as the call set it.
int OpenBeneath(int root_fd, const std::string& relative) {
  open_how how{};
  how.flags = kDirectoryFlags;
  // RESOLVE_NO_MAGICLINKS also refuses /proc links that lead straight to an open file elsewhere.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // The kernel asks for a retry when a rename elsewhere raced a ".." step.
  for (int attempt = 0;; ++attempt) {
    const long fd = syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
    // At most nine tries: after the ninth EAGAIN the -1 is returned with errno still EAGAIN, and
    // the caller throws it.
    if (fd >= 0 || errno != EAGAIN || attempt == 8) return static_cast<int>(fd);
  }
}

}  // namespace

Directory OpenDirectoryByWalk(const Directory& root, std::string_view relative) {
  // A duplicate, so moving next into current never closes the caller's root.
  ScopedFd current(fcntl(DescriptorOf(root), F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) ThrowErrno("duplicating a directory handle");
  std::size_t begin = 0;
  // The `<=` lets the part after the last slash be taken: for "a/b" (size 3) the parts are "a"
  // then "b", and begin ends at 4.
  while (begin <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', begin), relative.size());
    const std::string part(relative.substr(begin, end - begin));
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      errno = EXDEV;
      ThrowErrno(std::string(relative));
    }
    ScopedFd next(openat(current.get(), part.c_str(), kDirectoryFlags | O_NOFOLLOW));
    if (!next.valid()) ThrowErrno(std::string(relative));
    current = std::move(next);
  }
  return DirectoryOf(std::move(current));
}

ParentDirectory OpenParentBeneath(const PathBeneath& path) {
  ParentDirectory parent;
  const auto slash = path.name.find_last_of('/');
  parent.leaf = slash == std::string::npos ? path.name : path.name.substr(slash + 1);
  // A name without a slash leaves this empty, and root itself is the parent.
  const std::string directory = slash == std::string::npos ? "" : path.name.substr(0, slash);

  Directory root = Directory::Open(path.root);
  if (directory.empty()) {
    parent.directory = std::move(root);
    return parent;
  }
  ScopedFd found(OpenBeneath(DescriptorOf(root), directory));
  // A kernel older than the call, or a sandbox that forbids it.
  if (!found.valid() && (errno == ENOSYS || errno == EPERM)) {
    parent.directory = OpenDirectoryByWalk(root, directory);
    return parent;
  }
  if (!found.valid()) ThrowErrno(path.Text());
  parent.directory = DirectoryOf(std::move(found));
  return parent;
}

}  // namespace platform
