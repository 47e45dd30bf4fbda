#include "tests/support/small_filesystem.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace testing_support {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The steps that give this thread a namespace of its own whose mounts stay in
// it; 0, or the errno of the step that failed, with *step naming it.
int EnterPrivateNamespace(const char** step) {
  *step = "unshare(CLONE_NEWNS)";
  if (unshare(CLONE_NEWNS) != 0) return errno;
  // Fails with EINVAL where "/" is no mount point of its own, as in a chroot.
  *step = "making the mounts private";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  return 0;
}

}  // namespace

std::optional<std::string> SmallFilesystem::WhyUnavailable() {
  if (geteuid() != 0) return "mounting a filesystem needs root";
  // The child writes what failed into the pipe; an empty pipe means it could.
  int ends[2];
  if (pipe(ends) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (child == 0) {
    close(ends[0]);
    const char* step = nullptr;
    if (const int error = EnterPrivateNamespace(&step); error != 0) {
      const std::string why = std::string(step) + ": " + std::strerror(error);
      (void)!write(ends[1], why.data(), why.size());
    }
    _exit(0);
  }
  close(ends[1]);
  std::string why;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
    why.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (why.empty()) return std::nullopt;
  return why;
}

SmallFilesystem::SmallFilesystem(std::uint64_t bytes) {
  // Only this thread moves to the new namespace; the servers' threads need
  // no file. Mounts made in it must not reach the namespace it came from.
  const char* step = nullptr;
  if (const int error = EnterPrivateNamespace(&step); error != 0) {
    errno = error;
    ThrowErrno(step);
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
