#include "platform/space_reserve.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace platform {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kLargestReserve = 64 * kMiB;
constexpr std::uint64_t kReadingInterval = 4 * kMiB;

struct statvfs ReadFilesystem(int fd) {
  struct statvfs filesystem {};
  if (fstatvfs(fd, &filesystem) != 0) {
    throw std::system_error(errno, std::generic_category(), "reading the free space");
  }
  return filesystem;
}

// What an ordinary user may still write; root's own share does not count.
std::uint64_t Available(const struct statvfs& filesystem) {
  return std::uint64_t{filesystem.f_bavail} * filesystem.f_frsize;
}

dev_t FilesystemOf(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "identifying the filesystem");
  }
  return info.st_dev;
}

}  // namespace

// What all reserves and kept rooms on one filesystem share. Transfers write
// from the thread that drives them, but the account does not rely on that.
struct SpaceReserve::Account {
  std::mutex mutex;
  std::uint64_t reserve = 0;  // the filesystem's own, set by the first reserve
  std::uint64_t kept = 0;     // the sum of the kept rooms
  // What all reserves together may still write before the next reading.
  std::uint64_t allowance = 0;

  // Of `available` free bytes, those beyond the reserve and the kept room
  // once `bytes` more are written; throws when there are fewer than that.
  std::uint64_t SpareAfter(std::uint64_t available, std::uint64_t bytes) const {
    const std::uint64_t keep = reserve + kept;
    if (available < keep || available - keep < bytes) {
      throw std::system_error(
          ENOSPC, std::generic_category(),
          "writing on would leave less than " + std::to_string(keep) + " bytes free");
    }
    return available - keep - bytes;
  }

  // The account of a filesystem, made when none is in use.
  static std::shared_ptr<Account> Of(dev_t device) {
    static std::mutex registry_mutex;
    static std::map<dev_t, std::weak_ptr<Account>> registry;
    const std::lock_guard lock(registry_mutex);
    std::weak_ptr<Account>& entry = registry[device];
    std::shared_ptr<Account> account = entry.lock();
    if (!account) {
      account = std::make_shared<Account>();
      entry = account;
    }
    // Accounts no longer in use go, so that the registry does not grow.
    std::erase_if(registry, [](const auto& item) { return item.second.expired(); });
    return account;
  }
};

SpaceReserve::SpaceReserve(int fd) : fd_(fd), account_(Account::Of(FilesystemOf(fd))) {
  const struct statvfs filesystem = ReadFilesystem(fd_);
  const std::uint64_t size = std::uint64_t{filesystem.f_blocks} * filesystem.f_frsize;
  const std::lock_guard lock(account_->mutex);
  account_->reserve = std::min(kLargestReserve, size / 100);
  // A reserve that joins others checks the free space at once, and takes
  // over the reading: what it finds counts for all of them.
  account_->allowance = std::min(account_->SpareAfter(Available(filesystem), 0), kReadingInterval);
}

SpaceReserve::~SpaceReserve() = default;

void SpaceReserve::Claim(std::uint64_t bytes) {
  const std::lock_guard lock(account_->mutex);
  if (bytes > account_->allowance) {
    const std::uint64_t available = Available(ReadFilesystem(fd_));
    account_->allowance =
        std::min(account_->SpareAfter(available, bytes), kReadingInterval) + bytes;
  }
  account_->allowance -= bytes;
}

ReplacementRoom::ReplacementRoom(const std::string& path) noexcept : path_(path) {
  try {
    const std::size_t slash = path_.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) return;
    account_ = SpaceReserve::Account::Of(info.st_dev);
  } catch (...) {
    // No memory for the bookkeeping: no room is kept.
    return;
  }
  Refresh();
}

ReplacementRoom::~ReplacementRoom() { Keep(0); }

void ReplacementRoom::Refresh() noexcept {
  struct stat info {};
  const std::uint64_t size = stat(path_.c_str(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
  Keep(size + kGrowth);
}

void ReplacementRoom::Keep(std::uint64_t bytes) noexcept {
  if (!account_) return;
  const std::lock_guard lock(account_->mutex);
  account_->kept = account_->kept - bytes_ + bytes;
  bytes_ = bytes;
  // More room kept may leave less to write than the last reading allowed.
  account_->allowance = 0;
}

}  // namespace platform
