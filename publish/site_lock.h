#pragma once

#include <chrono>
#include <string>

#include "platform/scoped_fd.h"

namespace publish {

// One publisher per site at a time: an advisory lock (flock) on
// qv_new/publish.lock, held by `build` from reading the site's manifest to
// writing its record, and shared by readers that must see the manifest and
// its signature as one pair (`verify`). The file is made once and never
// removed, as removing it would let a second run lock a new file while a
// first still holds the old one. The lock goes with the object, or with the
// process, however it ends.
class SiteLock {
 public:
  enum class Use {
    kPublish,  // alone: makes qv_new/ and the lock file when missing
    kRead,     // beside other readers; a site without a lock file was never
               // published by a run that locks, and is read unlocked
  };

  // Waits at most `wait` for the lock. Throws PublishError "another publish
  // of this site is running" when it is still held then, and PublishError
  // when the file cannot be made or opened.
  SiteLock(const std::string& site, Use use, std::chrono::milliseconds wait);

  static std::string PathIn(const std::string& site);

 private:
  platform::ScopedFd file_;
};

}  // namespace publish
