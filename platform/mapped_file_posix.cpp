/*
 * Maps a regular file read-only and private into memory on POSIX systems. The constructor opens
 * the last part beneath its parent directory without following a link there, checks that it is a
 * regular file no larger than max_bytes, and maps it whole; Native unmaps it when the MappedFile
 * goes. An empty file stays unmapped, so bytes() then gives a null, empty view.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/directory_posix.h"
#include "platform/mapped_file.h"
#include "platform/scoped_fd.h"

namespace platform {

struct MappedFile::Native {
  Native() = default;
  ~Native() {
    if (size != 0) munmap(address, size);
  }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  void* address = nullptr;
  std::size_t size = 0;  // 0: nothing mapped (an empty file)
};

MappedFile::MappedFile(const PathBeneath& path, std::int64_t max_bytes)
    : native_(std::make_unique<Native>()) {
  const ParentDirectory parent = OpenParentBeneath(path);
  const ScopedFd fd(openat(DescriptorOf(parent.directory), parent.leaf.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), path.Text());
  }
  if (!S_ISREG(info.st_mode)) throw std::system_error(EINVAL, std::generic_category(), path.Text());
  if (info.st_size > max_bytes)
    throw std::system_error(EFBIG, std::generic_category(), path.Text());
  // mmap refuses a zero length, so size stays 0 and the destructor unmaps nothing.
  if (info.st_size == 0) return;
  // The descriptor may close once the mapping is made: the mapping keeps
  // the file.
  const auto size = static_cast<std::size_t>(info.st_size);
  void* const address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (address == MAP_FAILED) throw std::system_error(errno, std::generic_category(), path.Text());
  native_->address = address;
  native_->size = size;
}

MappedFile::~MappedFile() = default;

std::string_view MappedFile::bytes() const noexcept {
  return {static_cast<const char*>(native_->address), native_->size};
}

}  // namespace platform
