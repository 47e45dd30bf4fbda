#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/path_beneath.h"
#include "update/expected_body.h"

namespace update {

// A download cut short keeps what it received beside its target, under a
// name made from the body's SHA-256 (platform::KeptPartDigest), so that the
// next run that lists the same body goes on from there instead of from
// byte 0. Only a body held to both SHA256 and Bytes is kept: whatever is
// stitched together is checked as a whole before it replaces anything.

// The unique part of the kept part's name for `expected`: the hex digits of
// its SHA-256, or "" when the body is not bound by digest and length.
std::string KeptPartUnique(const ExpectedBody& expected);

// The right of one download of this process to write the kept part of a
// target: two downloads of the same body to the same target (a list that
// names a file twice) would otherwise append to one file. Released when it
// goes.
class KeptPartClaim {
 public:
  // Claims the part for `target` and `unique`, unless another download
  // holds it: then held() is false.
  KeptPartClaim(const platform::PathBeneath& target, std::string_view unique);
  ~KeptPartClaim();
  KeptPartClaim(const KeptPartClaim&) = delete;
  KeptPartClaim& operator=(const KeptPartClaim&) = delete;

  bool held() const { return held_; }

 private:
  std::string key_;
  bool held_ = false;
};

// Which kept parts a sweep leaves: those of a body the current list of
// newer files names, changed within kMaxAgeSeconds. Without a list (the
// sweep before the manifest is read) every kept part young enough stays.
struct KeptParts {
  static constexpr std::int64_t kMaxAgeSeconds = 3 * 24 * 60 * 60;

  // The hex digits of the bodies the list names; nothing: no list.
  std::optional<std::set<std::string, std::less<>>> listed;
  // Now, in unix seconds.
  std::int64_t now = 0;

  // Whether a kept part of the body `digest`, last changed at
  // `modified_seconds` (unix seconds), stays.
  bool Keeps(std::string_view digest, std::int64_t modified_seconds) const;
};

}  // namespace update
