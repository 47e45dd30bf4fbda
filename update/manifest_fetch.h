#pragma once

#include <cstddef>

#include "update/update_context.h"

namespace update {

// The most a manifest may hold. A manifest of 10,000 files takes about
// 1.3 MB; the cap keeps a server that sends without end from filling memory.
inline constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;

// Fetches the manifest into memory, at most kMaxManifestBytes, and puts it
// in tmp.ini, written atomically. True when it stands there; false when the
// check fails: the transfer failed or sent too much, or tmp.ini cannot be
// written. tmp.ini is then as it was.
bool FetchManifestCopy(UpdateContext& context);

}  // namespace update
