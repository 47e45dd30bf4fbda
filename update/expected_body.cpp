#include "update/expected_body.h"

#include "update/manifest_file_keys.h"

namespace update {

std::optional<ExpectedBody> ExpectedBodyOf(std::string_view sha256, std::string_view bytes,
                                           bool both_required) {
  const Sha256Key sha256_key = ParseSha256Key(sha256);
  const BytesKey bytes_key = ParseBytesKey(bytes);
  const auto refused = [both_required](FileKeyState state) {
    return state == FileKeyState::kMalformed || (both_required && state == FileKeyState::kAbsent);
  };
  if (refused(sha256_key.state) || refused(bytes_key.state)) return std::nullopt;

  ExpectedBody expected;
  if (sha256_key.state == FileKeyState::kValid) expected.sha256 = sha256_key.digest;
  if (bytes_key.state == FileKeyState::kValid) expected.bytes = bytes_key.bytes;
  return expected;
}

}  // namespace update
