/*
 * Reads a filesystem's size and its user-writable free space through the directory's descriptor.
 */
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include "platform/directory_posix.h"
#include "platform/space_reserve.h"

namespace platform {

FilesystemSpace ReadFilesystemSpace(const Directory& directory) {
  struct statvfs filesystem {};
  if (fstatvfs(DescriptorOf(directory), &filesystem) != 0) {
    throw std::system_error(errno, std::generic_category(), "reading the free space");
  }
  // Both counts are in fragment units, widened to 64 bits before multiplying so that large
  // filesystems do not overflow; f_bavail leaves out blocks kept for root.
  return {std::uint64_t{filesystem.f_blocks} * filesystem.f_frsize,
          std::uint64_t{filesystem.f_bavail} * filesystem.f_frsize};
}

}  // namespace platform
