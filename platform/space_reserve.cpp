#include "platform/space_reserve.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/file_version.h"

namespace platform {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kLargestReserve = 64 * kMiB;
constexpr std::uint64_t kReadingInterval = 4 * kMiB;

}  // namespace

// What all reserves and rooms on one filesystem share. Transfers write from
// the thread that drives them, but the account does not rely on that.
struct SpaceReserve::Account {
  std::mutex mutex;
  std::uint64_t reserve = 0;  // the filesystem's own, set by the reserves
  std::uint64_t kept = 0;     // the sum of the rooms kept
  std::uint64_t held = 0;     // the sum of the rooms the reserves hold
  // What all reserves together may still write before the next reading.
  std::uint64_t allowance = 0;

  // Of `available` free bytes, those beyond the reserve and the rooms once
  // `bytes` more are written; throws when there are fewer than that.
  std::uint64_t SpareAfter(std::uint64_t available, std::uint64_t bytes) const {
    const std::uint64_t keep = reserve + kept + held;
    if (available < keep || available - keep < bytes) {
      throw std::system_error(
          ENOSPC, std::generic_category(),
          "writing on would leave less than " + std::to_string(keep) + " bytes free");
    }
    return available - keep - bytes;
  }

  // The account of the filesystem a volume identity names, made when none
  // is in use.
  static std::shared_ptr<Account> Of(std::uint64_t volume) {
    static std::mutex registry_mutex;
    static std::map<std::uint64_t, std::weak_ptr<Account>> registry;
    const std::lock_guard lock(registry_mutex);
    std::shared_ptr<Account> account = registry[volume].lock();
    if (!account) {
      account = std::make_shared<Account>();
      registry[volume] = account;
    }
    // Accounts no longer in use go, so that the registry does not grow.
    std::erase_if(registry, [](const auto& item) { return item.second.expired(); });
    return account;
  }
};

SpaceReserve::SpaceReserve(const Directory& directory)
    : directory_(directory), account_(Account::Of(directory.Identity().volume)) {
  const FilesystemSpace space = ReadFilesystemSpace(directory_);
  const std::lock_guard lock(account_->mutex);
  account_->reserve = std::min(kLargestReserve, space.size / 100);
  // A reserve that joins others checks the free space at once, and takes
  // over the reading: what it finds counts for all of them.
  account_->allowance = std::min(account_->SpareAfter(space.available, 0), kReadingInterval);
}

SpaceReserve::~SpaceReserve() {
  const std::lock_guard lock(account_->mutex);
  account_->held -= held_;
}

void SpaceReserve::Claim(std::uint64_t bytes) {
  const std::lock_guard lock(account_->mutex);
  // What was held for these bytes is taken up by them.
  const std::uint64_t taken = std::min(bytes, held_);
  held_ -= taken;
  account_->held -= taken;
  if (bytes > account_->allowance) {
    const std::uint64_t available = ReadFilesystemSpace(directory_).available;
    account_->allowance =
        std::min(account_->SpareAfter(available, bytes), kReadingInterval) + bytes;
  }
  account_->allowance -= bytes;
}

void SpaceReserve::HoldRoom(std::uint64_t bytes) {
  const std::uint64_t available = ReadFilesystemSpace(directory_).available;
  const std::lock_guard lock(account_->mutex);
  const std::uint64_t keep = account_->reserve + account_->kept + account_->held;
  if (available < keep || available - keep < bytes) {
    throw std::system_error(ENOSPC, std::generic_category(),
                            "not enough free space: " + std::to_string(bytes) +
                                " bytes needed and " + std::to_string(keep) + " kept free, " +
                                std::to_string(available) + " free");
  }
  held_ += bytes;
  account_->held += bytes;
  // Room held leaves less to write than the last reading allowed.
  account_->allowance = 0;
}

ReplacementRoom::ReplacementRoom(const std::string& path) noexcept : path_(path) {
  try {
    const std::size_t slash = path_.rfind('/');
    const Directory directory =
        Directory::Open(slash == std::string::npos ? "." : path_.substr(0, slash + 1));
    account_ = SpaceReserve::Account::Of(directory.Identity().volume);
  } catch (...) {
    // The directory cannot be reached, or there is no memory for the
    // bookkeeping: no room is kept.
    return;
  }
  Refresh();
}

ReplacementRoom::~ReplacementRoom() { Keep(0); }

void ReplacementRoom::Refresh() noexcept {
  FileVersion version;
  const bool present = StatFile(path_, version) == FileState::kPresent;
  Keep((present ? static_cast<std::uint64_t>(version.size) : 0) + kGrowth);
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
