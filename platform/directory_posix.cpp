#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/directory_posix.h"

namespace platform {
namespace {

bool IsRegularFile(int directory_fd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat info {};
  return fstatat(directory_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode);
}

}  // namespace

Directory::Directory() noexcept = default;
Directory::Directory(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}
Directory::~Directory() = default;
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;

Directory Directory::Open(const std::string& path) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), path);
  return DirectoryOf(std::move(fd));
}

DirectoryIdentity Directory::Identity() const {
  struct stat info {};
  if (fstat(DescriptorOf(*this), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "identifying a directory");
  }
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<DirectoryIdentity> Directory::IdentityOf(const std::string& name) const {
  struct stat info {};
  if (fstatat(DescriptorOf(*this), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), name);
  }
  return DirectoryIdentity{static_cast<std::uint64_t>(info.st_dev),
                           static_cast<std::uint64_t>(info.st_ino)};
}

std::vector<std::string> Directory::RegularFiles(
    const std::function<bool(std::string_view)>& wanted) const {
  std::vector<std::string> names;
  const int fd = DescriptorOf(*this);
  // The listing takes a descriptor of its own, which closing it closes.
  ScopedFd own(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return names;
  const DirectoryStream listing(fdopendir(own.get()));
  if (!listing) return names;
  (void)own.Release();
  while (const dirent* entry = readdir(listing.get())) {
    if (wanted(entry->d_name) && IsRegularFile(fd, *entry)) names.emplace_back(entry->d_name);
  }
  return names;
}

void Directory::SyncEntries(const std::string& what) const {
  if (fsync(DescriptorOf(*this)) != 0) {
    throw std::system_error(errno, std::generic_category(), what);
  }
}

std::optional<std::int64_t> Directory::ModifiedSeconds(const std::string& name) const noexcept {
  struct stat file {};
  if (fstatat(DescriptorOf(*this), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(file.st_mtim.tv_sec);
}

bool Directory::RemoveFile(const std::string& name) const noexcept {
  return unlinkat(DescriptorOf(*this), name.c_str(), 0) == 0;
}

bool Directory::RemoveFileAtRestart(const std::string&) const noexcept { return false; }

}  // namespace platform
