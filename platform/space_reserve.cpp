#include "platform/space_reserve.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace platform {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kLargestReserve = 64 * kMiB;
constexpr std::uint64_t kReadingInterval = 4 * kMiB;

}  // namespace

SpaceReserve::SpaceReserve(const Directory& directory) : directory_(directory) {
  const FilesystemSpace space = ReadFilesystemSpace(directory_);
  reserve_ = std::min(kLargestReserve, space.size / 100);
  allowance_ = std::min(SpareAfter(space.available, 0), kReadingInterval);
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
    const std::uint64_t available = ReadFilesystemSpace(directory_).available;
    allowance_ = std::min(SpareAfter(available, bytes), kReadingInterval) + bytes;
  }
  allowance_ -= bytes;
}

}  // namespace platform
