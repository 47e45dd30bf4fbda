#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "publish/file_hash.h"

namespace publish {

enum class Placement {
  kPresent,  // the site held the address already
  kLinked,   // a hard link to the release file
  kCopied,   // a copy, where a link cannot be made (another file system)
};

// Puts the release file at `source`, read earlier as `hashed`, into the
// site folder at content_path (relative to it), making the folders on the
// way. A hard link where the file systems allow one, a copy otherwise; the
// name appears at once, complete (link(2), or a synced temporary file
// renamed). An address the site holds already is kept when it is a regular
// file of the right size; its bytes are never changed. Adds the file's size
// to progress. Throws PublishError when the file changed since it was read,
// something else stands at the address, or the site cannot be written.
Placement PlaceFile(const std::string& site, const std::string& content_path,
                    const std::string& source, const HashedFile& hashed,
                    std::atomic<std::uint64_t>& progress);

}  // namespace publish
