#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "publish/file_hash.h"

namespace publish {

// A release file's zstd-compressed copy, which updaters that know it fetch
// instead of the file and decode back to the file's bytes.
struct CompressedCopy {
  std::string content_path;  // relative to the site, beside the file itself
  std::int64_t bytes = 0;
  // The compressed bytes when they are still to be placed; empty when the
  // site holds the copy already.
  std::optional<std::string> pending;
};

// "<content_path>.zst": the copy's address, named by the plain file's
// SHA-256 like the file it decodes to. A copy once placed is never
// rewritten, so the address always serves the same bytes.
std::string CompressedPathOf(const std::string& content_path);

// The copy of the release file at `source` (read earlier as `hashed`) for the
// site: the one the site holds already at its address, or one made now,
// in memory, at the level that trades most time for fewest bytes; nullopt
// when the copy would not be smaller than the file (small or incompressible
// files), so that no updater fetches and decodes it for nothing. Throws
// PublishError when the file changed since it was read or cannot be read.
std::optional<CompressedCopy> MakeCompressedCopy(const std::string& site,
                                                 const std::string& content_path,
                                                 const std::string& source,
                                                 const HashedFile& hashed);

// Writes a copy still pending to its address (a synced temporary file renamed),
// making the folders on the way. Throws PublishError.
void PlaceCompressedCopy(const std::string& site, const CompressedCopy& copy);

}  // namespace publish
