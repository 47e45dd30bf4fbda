#pragma once

#include <cstdint>
#include <string>

#include "platform/digest.h"

namespace publish {

// What is wrong with the compressed copy at `path`: empty when it holds
// exactly `copy_bytes` bytes and decodes to exactly `plain_bytes` bytes with
// the SHA-256 `digest`, else a sentence naming the path. The decoding stops
// once it passes plain_bytes, so a copy that would decode to far more costs
// no more than a right one.
std::string CompressedCopyProblem(const std::string& path, std::int64_t copy_bytes,
                                  const platform::Sha256Digest& digest, std::int64_t plain_bytes);

}  // namespace publish
