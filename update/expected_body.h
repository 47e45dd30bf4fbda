#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/digest.h"

namespace update {

// What a file's manifest entry says its body is: its exact length (Bytes) and
// its digest (SHA256). What is absent is not checked.
struct ExpectedBody {
  std::optional<std::int64_t> bytes;
  std::optional<platform::Sha256Digest> sha256;
};

// The expectation that a manifest entry's SHA256 and Bytes values give, or
// nothing when the file may not be fetched at all: a value that is there but
// malformed, or, when both_required, a value that is missing. A signed
// manifest requires both, since a file it does not bind by digest and length
// would be its weak link.
std::optional<ExpectedBody> ExpectedBodyOf(std::string_view sha256, std::string_view bytes,
                                           bool both_required);

}  // namespace update
