#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "publish/file_hash.h"

namespace publish {

enum class Placement {
  kPresent,  // the site held the address already
  kCloned,   // a reflink: the file system shares the release file's blocks
             // until either is written, so neither edit reaches the other
  kCopied,   // a copy, hashed as it was written
};

// Puts the release file at `source`, read earlier as `hashed`, into the
// site folder at content_path (relative to it), making the folders on the
// way. Always a file of the site's own, never a link to the release's, so
// that editing the release in place cannot change what the site serves: a
// reflink (FICLONE) where the file system offers one, a copy otherwise. The
// name appears at once, complete (a synced temporary file renamed). An
// address the site holds already is kept when it is a regular file of the
// right size; its bytes are never changed. Adds the file's size to
// progress. Throws PublishError when the file changed since it was read,
// something else stands at the address, or the site cannot be written.
Placement PlaceFile(const std::string& site, const std::string& content_path,
                    const std::string& source, const HashedFile& hashed,
                    std::atomic<std::uint64_t>& progress);

}  // namespace publish
