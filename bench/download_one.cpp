// download_one URL TARGET [SHA256 BYTES [ZSTD_URL ZSTD_BYTES [PATCH_BASE PATCH_URL PATCH_BYTES]]]
//
// One Download through a fresh client, holding the body to the manifest
// values SHA256 and Bytes when they are given, and offered the compressed
// copy and the patch a manifest names (ZSTD_URL "-" for none); exits 0 when
// the file arrived, 1 when it did not. Offered a copy or a patch, it prints
// the way the file came: "plain", "compressed" or "patch".
// bench/download-bench.sh and bench/patch-bench.sh time it.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "update/download.h"
#include "update/expected_body.h"
#include "update/manifest_file_keys.h"

namespace {

std::optional<std::int64_t> BytesOf(const char* text) {
  const update::BytesKey bytes = update::ParseBytesKey(text);
  if (bytes.state != update::FileKeyState::kValid) return std::nullopt;
  return bytes.bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5 && argc != 7 && argc != 10) {
    std::fprintf(stderr,
                 "usage: download_one URL TARGET [SHA256 BYTES [ZSTD_URL ZSTD_BYTES "
                 "[PATCH_BASE PATCH_URL PATCH_BYTES]]]\n");
    return 2;
  }
  const std::optional<update::ExpectedBody> expected =
      argc >= 5 ? update::ExpectedBodyOf(argv[3], argv[4], true) : update::ExpectedBody{};
  if (!expected) {
    std::fprintf(stderr, "download_one: malformed SHA256 or Bytes\n");
    return 2;
  }
  std::optional<update::CompressedBody> compressed;
  std::optional<update::PatchBody> patch;
  if (argc >= 7 && std::string(argv[5]) != "-") {
    const std::optional<std::int64_t> bytes = BytesOf(argv[6]);
    if (!bytes) {
      std::fprintf(stderr, "download_one: malformed ZSTD_BYTES\n");
      return 2;
    }
    compressed = update::CompressedBody{argv[5], *bytes};
  }
  if (argc == 10) {
    const update::Sha256Key base = update::ParseSha256Key(argv[7]);
    const std::optional<std::int64_t> bytes = BytesOf(argv[9]);
    if (base.state != update::FileKeyState::kValid || !bytes) {
      std::fprintf(stderr, "download_one: malformed PATCH_BASE or PATCH_BYTES\n");
      return 2;
    }
    patch = update::PatchBody{base.digest, {argv[8], *bytes}};
  }
  try {
    platform::HttpClient client;
    update::Download download(client, argv[1], std::string(argv[2]), *expected, compressed, patch);
    if (!download.Install()) {
      std::fprintf(stderr, "download_one: %s\n", download.failure().c_str());
      return 1;
    }
    static constexpr const char* kWays[] = {"patch", "compressed", "plain"};
    if (argc >= 7) std::printf("%s\n", kWays[static_cast<int>(download.way())]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download_one: %s\n", e.what());
    return 1;
  }
}
