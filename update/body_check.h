#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/replacement_file.h"
#include "platform/trailing_sha256.h"
#include "platform/write_behind.h"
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
// (TrailingSha256), so that it costs the receiving thread nothing. A body
// whose length is known (from Bytes or the announced length) and longer than
// one buffer of WriteBehind is written by a thread of its own, so that the
// next pieces are received while the last ones are written; its hash then
// reads back a buffer's worth at a time, and its last piece goes to the disk
// as soon as it arrives. Each check throws BodyMismatch; without
// expectations the pieces only go to the file.
class BodyCheck {
 public:
  // As much as the hashing thread reads back at a time: hashing it takes
  // well under a millisecond, less than starting, feeding and joining a
  // thread for it.
  static constexpr std::int64_t kHashAsReceivedBytes = platform::TrailingSha256::kReadBytes;
  // A body of at most one buffer is written as it arrives: a thread for it
  // would cost more than the writes.
  static constexpr std::int64_t kWrittenAsReceivedBytes = platform::WriteBehind::kBufferBytes;

  // expected and file must outlive the check. The body goes on after what
  // the file holds already (a part an earlier transfer left), which is
  // hashed first, read back from the file.
  BodyCheck(const ExpectedBody& expected, platform::ReplacementFile& file);

  // The length the response announced, or -1 when it announced none.
  void Announced(std::int64_t length);
  // Writes the next piece, unless it would take the body beyond its length.
  void Write(std::string_view piece);
  // After the last piece: the length and the digest of the whole body.
  void Finish();
  // Writes what is still buffered, so that the file holds every piece so
  // far: for a body that stops here, to be gone on from later.
  void Flush();

 private:
  const ExpectedBody& expected_;
  platform::ReplacementFile& file_;
  // Writes behind the pieces a body of this many bytes, if it is long
  // enough to gain by it.
  void WriteBehindFor(std::int64_t length);

  const std::int64_t held_before_;  // what the file held when the check began
  std::int64_t received_ = 0;       // from the start of the body
  std::int64_t length_ = -1;        // the body's, once known
  std::optional<platform::Sha256> hash_as_received_;
  std::optional<platform::TrailingSha256> hash_behind_;
  // Declared last, so that its thread ends before what it writes to and
  // tells goes.
  std::optional<platform::WriteBehind> write_behind_;
};

}  // namespace update
