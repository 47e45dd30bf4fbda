// download_one URL TARGET: one DownloadToFile through a fresh client; exits 0
// when the file arrived, 1 when it did not. bench/download-bench.sh times it.
#include <cstdio>
#include <exception>
#include <string>

#include "update/download.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_one URL TARGET\n");
    return 2;
  }
  try {
    platform::HttpClient client;
    return update::DownloadToFile(client, argv[1], std::string(argv[2])) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download_one: %s\n", e.what());
    return 1;
  }
}
