/*
 * Serves a release the way a publisher lays it out: each file's bytes at their own path on the
 * test server, then a manifest naming them, put at the manifest path only after every file and
 * patch is stored.
 */
#include "tests/console/program_runs.h"
#include "tests/support/sha256_of.h"
#include "update/built_in_names.h"
#include "update/manifest_file_keys.h"

#ifdef UPDATER_TESTS_MAKE_PATCHES
#include "tests/support/zstd_bodies.h"
#else
#include <stdexcept>
#endif

namespace testing_support {
namespace {

// A patch of `bytes` against `base`, as a publisher makes it.
std::string Patch(const std::string& base, const std::string& bytes) {
#ifdef UPDATER_TESTS_MAKE_PATCHES
  return ZstdPatch(base, bytes);
#else
  (void)base;
  (void)bytes;
  // Any file given a patch base therefore makes Publish throw in such a build, before the manifest
  // is stored.
  throw std::logic_error("this build of the tests has no zstd to make patches with");
#endif
}

}  // namespace

void Publish(FileServer& server, const std::vector<ReleaseFile>& files) {
  std::string manifest;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = "/files/" + std::to_string(i);
    server.Put(path, files[i].bytes);
    // Each file gets a CRLF section keyed by its index: the second file, for example, is served at
    // /files/1 under [file1], with Size written as its byte count followed by " B".
    manifest += "[file" + std::to_string(i) + "]\r\nName=" + files[i].name +
                "\r\nDate=" + files[i].date + "\r\nSize=" + std::to_string(files[i].bytes.size()) +
                " B\r\nURL=" + server.Url(path) + "\r\n";
    // A patched file and a bound one both carry the hash and length of the whole new body.
    if (files[i].patch_base || files[i].bound) {
      manifest += "SHA256=" + update::Sha256Text(Sha256Of(files[i].bytes)) +
                  "\r\nBytes=" + std::to_string(files[i].bytes.size()) + "\r\n";
    }
    if (files[i].patch_base) {
      const std::string patch = Patch(*files[i].patch_base, files[i].bytes);
      server.Put(path + ".patch", patch);
      manifest += "PatchBase=" + update::Sha256Text(Sha256Of(*files[i].patch_base)) +
                  "\r\nPatchURL=" + server.Url(path + ".patch") +
                  "\r\nPatchBytes=" + std::to_string(patch.size()) + "\r\n";
    }
  }
  server.Put(update::kManifestPath, manifest);
}

}  // namespace testing_support
