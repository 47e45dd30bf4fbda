#include "platform/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/descriptor_io.h"
#include "platform/directory_posix.h"
#include "platform/file_posix.h"
#include "platform/replacement_name.h"

namespace platform {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Whether leaf in directory may be replaced: it does not exist, or it is a
// regular file or a symbolic link. Gives the permission bits the new file
// keeps of the one it replaces, or nothing when it takes those of a new file
// (0666 less the umask); throws for anything else.
std::optional<mode_t> ModeToKeep(int directory, const std::string& leaf,
                                 const std::string& target) {
  // A name that ends in "/" names its directory.
  if (leaf.empty()) {
    errno = EISDIR;
    ThrowErrno(target);
  }
  struct stat existing {};
  if (fstatat(directory, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno(target);
  }
  if (S_ISLNK(existing.st_mode)) {
    struct stat pointed {};
    if (fstatat(directory, leaf.c_str(), &pointed, 0) == 0 && S_ISREG(pointed.st_mode)) {
      return pointed.st_mode & 07777;
    }
    return std::nullopt;
  }
  if (S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    ThrowErrno(target);
  }
  if (!S_ISREG(existing.st_mode)) {
    errno = EINVAL;
    ThrowErrno(target + ": not a regular file");
  }
  return existing.st_mode & 07777;
}

}  // namespace

ReplacementFile::ReplacementFile(const PathBeneath& target, FreeSpace free_space,
                                 std::string_view kept_unique, ProtectedFiles protect,
                                 Placement placement)
    : target_(target.Text()), protect_(std::move(protect)), placement_(placement) {
  ParentDirectory parent = OpenParentBeneath(target);
  directory_ = std::move(parent.directory);
  leaf_ = std::move(parent.leaf);
  const int directory = DescriptorOf(directory_);
  const std::optional<mode_t> mode = ModeToKeep(directory, leaf_, target_);
  protect_.RefuseIfProtected(directory_, leaf_, target_);

  // A file that keeps the bits of the one it replaces is open to this
  // process only until it has them; a new one is made with its final bits,
  // the umask applied by the kernel.
  const mode_t create_mode = mode ? 0600 : 0666;
  ScopedFd fd;
  if (!kept_unique.empty()) {
    // The kept part as it is, or a new one; never through a link.
    temporary_name_ = ReplacementName(leaf_, kept_unique);
    fd.Reset(openat(directory, temporary_name_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                    create_mode));
    struct stat part {};
    if (!fd.valid() || fstat(fd.get(), &part) != 0) {
      const std::string path = temporary_path();
      temporary_name_.clear();
      ThrowErrno(path);
    }
    if (!S_ISREG(part.st_mode) || lseek(fd.get(), 0, SEEK_END) != part.st_size) {
      temporary_name_.clear();
      errno = EINVAL;
      ThrowErrno(target_ + ": its kept part is no regular file");
    }
    size_ = part.st_size;
    kept_ = true;
  }
  // Like mkstemp: a fresh name until one is free.
  for (int attempt = 0; !fd.valid(); ++attempt) {
    temporary_name_ = ReplacementName(leaf_, FreshUniquePart());
    fd.Reset(openat(directory, temporary_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    create_mode));
    if (!fd.valid() && (errno != EEXIST || attempt == 100)) {
      const std::string path = temporary_path();
      temporary_name_.clear();
      ThrowErrno(path);
    }
  }
  try {
    if (mode && fchmod(fd.get(), *mode) != 0) ThrowErrno(temporary_path());
    file_ = FileOf(std::move(fd));
    if (free_space == FreeSpace::kKeepReserve) reserve_.emplace(directory_);
  } catch (...) {
    // The destructor does not run for a constructor that throws; a kept
    // part that holds bytes stays for a later run.
    if (!kept_ || size_ == 0) directory_.RemoveFile(temporary_name_);
    throw;
  }
}

void ReplacementFile::TruncateTo(std::int64_t length) {
  if (length >= size_) return;
  if (ftruncate(DescriptorOf(file_), length) != 0 ||
      lseek(DescriptorOf(file_), length, SEEK_SET) != length) {
    ThrowErrno(temporary_path());
  }
  size_ = length;
}

void ReplacementFile::Write(std::string_view bytes) {
  if (reserve_) reserve_->Claim(bytes.size());
  if (!WriteAll(DescriptorOf(file_), bytes)) ThrowErrno(temporary_path());
  size_ += static_cast<std::int64_t>(bytes.size());
}

void ReplacementFile::PutInPlace() {
  if (fsync(DescriptorOf(file_)) != 0) ThrowErrno(temporary_path());
  if (!file_.native().fd.Close()) ThrowErrno(temporary_path());

  // What took the target's place while the content was written is looked at
  // again: a FIFO or a directory made meanwhile is not replaced either.
  const int directory = DescriptorOf(directory_);
  ModeToKeep(directory, leaf_, target_);
  protect_.RefuseIfProtected(directory_, leaf_, target_);
  if (renameat(directory, temporary_name_.c_str(), directory, leaf_.c_str()) != 0) {
    ThrowErrno(target_);
  }
  committed_ = true;
}

}  // namespace platform
