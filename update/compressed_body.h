#pragma once

#include <cstdint>
#include <string>

namespace update {

// A file's zstd-compressed copy as its manifest entry offers it: where it is
// served and its exact length. It decodes to the body the entry's SHA256 and
// Bytes describe, and is held to those as the file itself would be.
struct CompressedBody {
  std::string url;
  std::int64_t bytes = 0;

  friend bool operator==(const CompressedBody&, const CompressedBody&) = default;
};

}  // namespace update
