#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/code_page_text.h"
#include "platform/http_client.h"
#include "platform/system_code_page.h"
#include "update/dates.h"
#include "update/manifest_signature.h"
#include "update/minisign_format.h"
#include "update/window_operations.h"

namespace update {

// The system clock in unix seconds.
inline UnixSeconds SystemUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// How many downloads the pass runs side by side, as the build chose
// (UPDATER_PARALLEL_TRANSFERS); 1 fetches one file after another.
inline constexpr int kParallelTransfers = UPDATER_PARALLEL_TRANSFERS;
static_assert(kParallelTransfers >= 1);

// How many downloads the pass runs side by side over HTTP/2, where they share
// one connection as streams (a server allows 100 or 128 by default).
inline constexpr int kMultiplexedTransfers = 64;
// What the temporary files of rows fetched ahead may hold together, beyond
// the row whose turn it is, each row counted by its Bytes.
inline constexpr std::int64_t kBytesAhead = std::int64_t{64} << 20;

// Everything the check and the download pass work with.
struct UpdateContext {
  WindowOperations& window;
  platform::HttpClient& http;  // the window's client, shared by every transfer
  std::string app_dir;         // the program directory, ending in "/"
  std::string manifest_url;
  DateSettings dates;
  // The code page in which tmp.ini and update.ini are read and written,
  // the system's ANSI code page.
  platform::CodePage code_page = platform::SystemCodePage();
  // Whether this system's file names are UTF-8 text, so that a Name that is
  // none is refused rather than written as bytes of another code page.
  bool names_in_utf8 = platform::SystemNamesAreUtf8();
  // The file name of the updater's own executable in app_dir, which no row
  // may overwrite; the program gives platform::GetExecutableName().
  std::string program_name = {};
  // The keys one of which must have signed the manifest; the program gives
  // BuiltInTrustedKeys(). Empty: the manifest is read unsigned.
  std::vector<MinisignPublicKey> trusted_keys = {};
  // The clock a signature's timestamps are judged by.
  std::function<UnixSeconds()> now = SystemUnixSeconds;
  // Where the check writes the one-line reason for refusing a manifest, or
  // for failing to fetch or store it.
  std::ostream* reasons = &std::cerr;
  // The most files the pass fetches at a time over HTTP/1.1: the one whose
  // turn it is and those fetched ahead of theirs (at least 1). Each holds a
  // connection and a temporary file beside its target until its turn.
  int parallel_transfers = kParallelTransfers;
  // The same over HTTP/2, where the files share one connection.
  int multiplexed_transfers = kMultiplexedTransfers;
  // The most the rows fetched ahead may hold together (see kBytesAhead).
  std::int64_t bytes_ahead = kBytesAhead;
};

}  // namespace update
