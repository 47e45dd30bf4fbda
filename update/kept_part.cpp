#include "update/kept_part.h"

#include <mutex>

#include "update/manifest_file_keys.h"

namespace update {
namespace {

// The parts claimed by the downloads of this process. The engine runs on
// one thread; the lock costs nothing and keeps the rule without that.
std::mutex claims_mutex;
std::set<std::string>& Claims() {
  static std::set<std::string> claims;
  return claims;
}

}  // namespace

std::string KeptPartUnique(const ExpectedBody& expected) {
  if (!expected.sha256 || !expected.bytes) return {};
  return Sha256Text(*expected.sha256);
}

KeptPartClaim::KeptPartClaim(const platform::PathBeneath& target, std::string_view unique)
    : key_(target.Text() + '\0' + std::string(unique)) {
  const std::lock_guard lock(claims_mutex);
  held_ = Claims().insert(key_).second;
}

KeptPartClaim::~KeptPartClaim() {
  if (!held_) return;
  const std::lock_guard lock(claims_mutex);
  Claims().erase(key_);
}

bool KeptParts::Keeps(std::string_view digest, std::int64_t modified_seconds) const {
  if (now - modified_seconds > kMaxAgeSeconds) return false;
  return !listed || listed->contains(digest);
}

}  // namespace update
