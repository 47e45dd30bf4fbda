#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "publish/compression_memory.h"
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
// files), so that no updater fetches and decodes it for nothing. A file
// `memory` names is not tried again, nor one whose sample the fastest level
// does not shrink; a file that does not shrink is noted there. Throws
// PublishError when the file changed since it was read or cannot be read.
std::optional<CompressedCopy> MakeCompressedCopy(const std::string& site,
                                                 const std::string& content_path,
                                                 const std::string& source,
                                                 const HashedFile& hashed,
                                                 CompressionMemory& memory);

// A patch of a release file from the file of the same Name in the release
// before: a zstd frame that decodes to the file with that earlier file as
// the decoder's reference prefix.
struct FilePatch {
  platform::Sha256Digest base{};
  CompressedCopy frame;  // placed as a compressed copy is
};

// "<content_path>.from-<base's 64 hex digits>.zstpatch": named by both the
// file it decodes to and the file it decodes from.
std::string PatchPathOf(const std::string& content_path, const platform::Sha256Digest& base);

// The patch of the release file at `source` (read earlier as `hashed`) from
// the site's file at base_path (relative to the site) of SHA-256 `base`: the
// one the site holds already at its address, or one made now at the
// strongest level with long-distance matching and a window that covers the
// base (update::kPatchWindowLog). nullopt when it would not be smaller than
// `smaller_than` bytes (the compressed copy, or the file), and when the
// base is larger than a patch's window reaches, missing, or no longer holds
// the bytes `base` names. A patch `memory` names is not made again; one not
// smaller is noted there. Throws PublishError when the release file changed
// since it was read or cannot be read.
std::optional<FilePatch> MakeFilePatch(const std::string& site, const std::string& content_path,
                                       const std::string& source, const HashedFile& hashed,
                                       const std::string& base_path,
                                       const platform::Sha256Digest& base,
                                       std::int64_t smaller_than, CompressionMemory& memory);

// Writes a copy still pending to its address (a synced temporary file renamed),
// making the folders on the way. Throws PublishError.
void PlaceCompressedCopy(const std::string& site, const CompressedCopy& copy);

}  // namespace publish
