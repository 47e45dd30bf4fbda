#include "platform/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace platform {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t CurrentUmask() {
  // umask can only be read by setting it; put it straight back.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {
  struct stat existing {};
  mode_t mode = 0666 & ~CurrentUmask();
  if (stat(target_.c_str(), &existing) == 0) {
    // Renaming over a directory would replace it with a file; refuse.
    if (S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      ThrowErrno(target_);
    }
    mode = existing.st_mode & 07777;
  }

  std::string pattern = target_ + ".XXXXXX.part";
  fd_ = mkostemps(pattern.data(), 5, O_CLOEXEC);
  if (fd_ < 0) ThrowErrno(pattern);
  temporary_path_ = std::move(pattern);
  if (fchmod(fd_, mode) != 0) {
    const int saved = errno;
    close(fd_);
    fd_ = -1;
    unlink(temporary_path_.c_str());
    errno = saved;
    ThrowErrno(temporary_path_);
  }
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temporary_path_.empty()) unlink(temporary_path_.c_str());
}

void ReplacementFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(temporary_path_);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void ReplacementFile::Commit() {
  if (fsync(fd_) != 0) ThrowErrno(temporary_path_);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) ThrowErrno(temporary_path_);

  // The rename is durable only once the directory entry is on disk. The
  // directory is opened first, so a directory that cannot be synced fails
  // the commit while the target is still the old file.
  const std::string directory = DirectoryOf(target_);
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) ThrowErrno(directory);
  if (rename(temporary_path_.c_str(), target_.c_str()) != 0) {
    const int saved = errno;
    close(dir_fd);
    errno = saved;
    ThrowErrno(target_);
  }
  committed_ = true;
  const int synced = fsync(dir_fd);
  const int saved = errno;
  close(dir_fd);
  errno = saved;
  if (synced != 0) ThrowErrno(directory);
}

}  // namespace platform
