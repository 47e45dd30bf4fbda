#pragma once

#include <string>
#include <string_view>

#include "platform/digest.h"

namespace publish {

// Where a site folder keeps what the updater fetches: the manifest at the
// path built into the updater, its signature beside it, and every file at
// an address named by its content, files/<sha256>/<file name>. A new release
// adds addresses and never changes the bytes behind one.
std::string ManifestPathIn(std::string_view site);
std::string SignaturePathIn(std::string_view site);

// "files/<64 lower-case hex digits>/<base_name>", relative to the site.
std::string ContentPath(const platform::Sha256Digest& digest, std::string_view base_name);

// The name a signature's "file:" field gives: the manifest's own.
std::string_view ManifestFileName();

}  // namespace publish
