#include "platform/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

#include "platform/replacement_name.h"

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

  std::string pattern = ReplacementNameTemplate(target_);
  fd_.Reset(mkostemps(pattern.data(), kReplacementNameSuffixLength, O_CLOEXEC));
  if (!fd_.valid()) ThrowErrno(pattern);
  temporary_path_ = std::move(pattern);
  if (fchmod(fd_.get(), mode) != 0) {
    // The destructor does not run for a constructor that throws: remove the
    // temporary file here, after errno has gone into the exception.
    const std::system_error failure(errno, std::generic_category(), temporary_path_);
    unlink(temporary_path_.c_str());
    throw failure;
  }
}

ReplacementFile::~ReplacementFile() {
  fd_.Reset();
  if (!committed_ && !temporary_path_.empty()) unlink(temporary_path_.c_str());
}

void ReplacementFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(temporary_path_);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void ReplacementFile::Commit() {
  if (fsync(fd_.get()) != 0) ThrowErrno(temporary_path_);
  if (!fd_.Close()) ThrowErrno(temporary_path_);

  // The rename is durable only once the directory entry is on disk. The
  // directory is opened first, so a directory that cannot be synced fails
  // the commit while the target is still the old file.
  const std::string directory = DirectoryOf(target_);
  const ScopedFd dir_fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) ThrowErrno(directory);
  if (rename(temporary_path_.c_str(), target_.c_str()) != 0) ThrowErrno(target_);
  committed_ = true;
  if (fsync(dir_fd.get()) != 0) ThrowErrno(directory);
}

}  // namespace platform
