#pragma once

#include <cstdint>
#include <string>

#include "platform/digest.h"

namespace update {

// The largest zstd window a patch uses, as a power of two: 128 MiB, the
// largest a decoder accepts unless told otherwise. A patch references its
// base from the start of the new file's window, so only a base up to this
// size gets one; the updater's decoder holds no more of the new file in
// memory than a window that reaches over its Bytes (ZstdDecodeSink).
inline constexpr int kPatchWindowLog = 27;
inline constexpr std::int64_t kMaxPatchBaseBytes = std::int64_t{1} << kPatchWindowLog;

// The smallest zstd window, as a power of two, that reaches over `bytes`
// bytes, at most 2^kPatchWindowLog: encoders size their windows in powers of
// two, and 1 KiB is the smallest there is.
constexpr int WindowLogReaching(std::int64_t bytes) {
  int log = 10;
  while (log < kPatchWindowLog && (std::int64_t{1} << log) < bytes) ++log;
  return log;
}

// A file's zstd-compressed copy as its manifest entry offers it: where it is
// served and its exact length. It decodes to the body the entry's SHA256 and
// Bytes describe, and is held to those as the file itself would be.
struct CompressedBody {
  std::string url;
  std::int64_t bytes = 0;

  friend bool operator==(const CompressedBody&, const CompressedBody&) = default;
};

// A patch from an earlier version of the file, as its manifest entry offers
// it: a zstd frame that decodes to the same body with the file of SHA-256
// `base` as the decoder's reference prefix.
struct PatchBody {
  platform::Sha256Digest base{};
  CompressedBody frame;

  friend bool operator==(const PatchBody&, const PatchBody&) = default;
};

}  // namespace update
