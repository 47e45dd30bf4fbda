#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/digest.h"

namespace publish {

// What is wrong with the compressed copy at `path`: empty when it holds
// exactly `copy_bytes` bytes and decodes to exactly `plain_bytes` bytes with
// the SHA-256 `digest`, else a sentence naming the path. It is decoded by
// the updater's own decoder (update::ZstdDecodeSink), on the same terms: a
// copy the updater would refuse, for its window say, is refused here too.
// The decoding stops once it passes plain_bytes, so a copy that would decode
// to far more costs no more than a right one. A patch is decoded with its base's bytes as
// `prefix`; `label` names the keys in the sentences.
std::string CompressedCopyProblem(const std::string& path, std::int64_t copy_bytes,
                                  const platform::Sha256Digest& digest, std::int64_t plain_bytes,
                                  std::string_view prefix = {},
                                  std::string_view label = "ZstdBytes");

}  // namespace publish
