// download_one URL TARGET [SHA256 BYTES]: one DownloadToFile through a fresh
// client, holding the body to the manifest values SHA256 and Bytes when they
// are given; exits 0 when the file arrived, 1 when it did not.
// bench/download-bench.sh times it.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "update/download.h"
#include "update/expected_body.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: download_one URL TARGET [SHA256 BYTES]\n");
    return 2;
  }
  const std::optional<update::ExpectedBody> expected =
      argc == 5 ? update::ExpectedBodyOf(argv[3], argv[4], true) : update::ExpectedBody{};
  if (!expected) {
    std::fprintf(stderr, "download_one: malformed SHA256 or Bytes\n");
    return 2;
  }
  try {
    platform::HttpClient client;
    return update::DownloadToFile(client, argv[1], std::string(argv[2]), *expected) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download_one: %s\n", e.what());
    return 1;
  }
}
