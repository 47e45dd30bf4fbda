#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/directory_posix.h"
#include "platform/file_posix.h"

namespace platform {

File::File() noexcept = default;
File::File(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}
File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

File File::OpenForReading(const Directory& directory, const std::string& name) {
  ScopedFd fd(openat(DescriptorOf(directory), name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), name);
  return FileOf(std::move(fd));
}

std::size_t File::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t got = pread(DescriptorOf(*this), buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "reading back");
  }
}

}  // namespace platform
