#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/descriptor_io.h"
#include "platform/directory_posix.h"
#include "platform/file_snapshot.h"
#include "platform/scoped_fd.h"

namespace platform {

std::string FileSnapshot(const PathBeneath& path, std::int64_t max_bytes) {
  const ParentDirectory parent = OpenParentBeneath(path);
  const ScopedFd fd(openat(DescriptorOf(parent.directory), parent.leaf.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), path.Text());
  }
  if (!S_ISREG(info.st_mode)) throw std::system_error(EINVAL, std::generic_category(), path.Text());
  const auto too_large = [&] {
    return std::system_error(EFBIG, std::generic_category(), path.Text());
  };
  if (info.st_size > max_bytes) throw too_large();
  // One byte more than the file holds, to see its end; more only when it
  // grows meanwhile.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t read = 0;
  for (;;) {
    const std::optional<std::size_t> got =
        ReadAll(fd.get(), bytes.data() + read, bytes.size() - read);
    if (!got) throw std::system_error(errno, std::generic_category(), path.Text());
    read += *got;
    if (read < bytes.size()) break;
    if (static_cast<std::int64_t>(read) > max_bytes) throw too_large();
    bytes.resize(static_cast<std::size_t>(
        std::min(static_cast<std::int64_t>(bytes.size()) * 2, max_bytes + 1)));
  }
  bytes.resize(read);
  return bytes;
}

}  // namespace platform
