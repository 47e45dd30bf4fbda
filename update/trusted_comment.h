#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

using UnixSeconds = std::int64_t;

// The fields of a signature's trusted comment that the checks read.
struct TrustedComment {
  std::optional<UnixSeconds> timestamp;
  std::optional<std::string_view> file;  // a part of the text parsed
  std::optional<UnixSeconds> expires;
};

// Reads a trusted comment: fields separated by tabs or spaces, each
// "name:value"; "timestamp:" (unix seconds) is required, "file:" and
// "expires:" (unix seconds) are read when present, other fields are
// ignored, and a field read here may not occur twice. Times are read with
// ParseDecimal (update/decimal_text.h). Throws SignatureRefused (check
// kTrustedComment) saying what is wrong, in one line of printable ASCII.
TrustedComment ParseTrustedComment(std::string_view text);

// A piece of a signed field for a one-line reason: in quotes, printable
// ASCII only (any other byte as "?"), cut after 64 bytes ("...").
std::string QuotedForReason(std::string_view text);

}  // namespace update
