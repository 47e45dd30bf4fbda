#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/replacement_file.h"
#include "platform/trailing_sha256.h"
#include "update/expected_body.h"

namespace update {

// A body that is not the one its manifest entry describes.
class BodyMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes a body into its replacement file while holding it to what is
// expected of it, so that a wrong body fails as early as it can be told: a
// wrong announced length before the body, one byte too many as it arrives,
// too few or a wrong digest at the end. A body whose expected length is at
// most kHashAsReceivedBytes is hashed piece by piece on the receiving thread,
// which costs less than a thread would; a longer one, or one of unknown
// length, on a thread of its own that reads the file back behind the writes
// (TrailingSha256), so that it costs the receiving thread nothing. Each check
// throws BodyMismatch; without expectations the pieces only go to the file.
class BodyCheck {
 public:
  // As much as the hashing thread reads back at a time: hashing it takes
  // well under a millisecond, less than starting, feeding and joining a
  // thread for it.
  static constexpr std::int64_t kHashAsReceivedBytes = platform::TrailingSha256::kReadBytes;

  // expected and file must outlive the check. The body goes on after what
  // the file holds already (a part an earlier transfer left), which is
  // hashed first, read back from the file.
  BodyCheck(const ExpectedBody& expected, platform::ReplacementFile& file);

  // The length the response announced, or -1 when it announced none.
  void Announced(std::int64_t length) const;
  // Writes the next piece, unless it would take the body beyond its length.
  void Write(std::string_view piece);
  // After the last piece: the length and the digest of the whole body.
  void Finish();

 private:
  const ExpectedBody& expected_;
  platform::ReplacementFile& file_;
  std::int64_t received_ = 0;
  std::optional<platform::Sha256> hash_as_received_;
  std::optional<platform::TrailingSha256> hash_behind_;
};

}  // namespace update
