#include "publish/site_layout.h"

#include "update/built_in_names.h"
#include "update/manifest_file_keys.h"

namespace publish {

std::string ManifestPathIn(std::string_view site) {
  return std::string(site) + update::kManifestPath;  // the built-in path begins with "/"
}

std::string SignaturePathIn(std::string_view site) { return ManifestPathIn(site) + ".minisig"; }

std::string ContentPath(const platform::Sha256Digest& digest, std::string_view base_name) {
  return "files/" + update::Sha256Text(digest) + "/" + std::string(base_name);
}

std::string_view ManifestFileName() {
  const std::string_view path = update::kManifestPath;
  return path.substr(path.rfind('/') + 1);
}

}  // namespace publish
