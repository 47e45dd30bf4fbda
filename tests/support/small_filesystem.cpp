#include "tests/support/small_filesystem.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

namespace testing_support {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

SmallFilesystem::SmallFilesystem(std::uint64_t bytes) {
  // Only this thread moves to the new namespace; the servers' threads need
  // no file. Mounts made in it must not reach the namespace it came from.
  if (unshare(CLONE_NEWNS) != 0) ThrowErrno("unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    ThrowErrno("making the mounts private");
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    ThrowErrno("mounting a tmpfs on " + path());
  }
}

SmallFilesystem::~SmallFilesystem() { umount2(path().c_str(), MNT_DETACH); }

std::uint64_t SmallFilesystem::Available() const {
  struct statvfs filesystem {};
  if (statvfs(path().c_str(), &filesystem) != 0) ThrowErrno("statvfs " + path());
  return std::uint64_t{filesystem.f_bavail} * filesystem.f_frsize;
}

}  // namespace testing_support
