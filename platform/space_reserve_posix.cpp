#include "platform/space_reserve.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/directory_posix.h"

namespace platform {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kLargestReserve = 64 * kMiB;
constexpr std::uint64_t kReadingInterval = 4 * kMiB;

struct statvfs ReadFilesystem(const Directory& directory) {
  struct statvfs filesystem {};
  if (fstatvfs(DescriptorOf(directory), &filesystem) != 0) {
    throw std::system_error(errno, std::generic_category(), "reading the free space");
  }
  return filesystem;
}

// What an ordinary user may still write; root's own share does not count.
std::uint64_t Available(const struct statvfs& filesystem) {
  return std::uint64_t{filesystem.f_bavail} * filesystem.f_frsize;
}

}  // namespace

SpaceReserve::SpaceReserve(const Directory& directory) : directory_(directory) {
  const struct statvfs filesystem = ReadFilesystem(directory_);
  const std::uint64_t size = std::uint64_t{filesystem.f_blocks} * filesystem.f_frsize;
  reserve_ = std::min(kLargestReserve, size / 100);
  allowance_ = std::min(SpareAfter(Available(filesystem), 0), kReadingInterval);
}

std::uint64_t SpaceReserve::SpareAfter(std::uint64_t available, std::uint64_t bytes) const {
  if (available < reserve_ || available - reserve_ < bytes) {
    throw std::system_error(
        ENOSPC, std::generic_category(),
        "writing on would leave less than " + std::to_string(reserve_) + " bytes free");
  }
  return available - reserve_ - bytes;
}

void SpaceReserve::Claim(std::uint64_t bytes) {
  if (bytes > allowance_) {
    const std::uint64_t available = Available(ReadFilesystem(directory_));
    allowance_ = std::min(SpareAfter(available, bytes), kReadingInterval) + bytes;
  }
  allowance_ -= bytes;
}

}  // namespace platform
