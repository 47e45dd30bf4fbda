#pragma once

#include <optional>
#include <string>
#include <vector>

#include "publish/clients_option.h"
#include "publish/command_setting.h"
#include "update/dates.h"

namespace publish {

struct VerifyOptions {
  std::string site;
  std::optional<std::string> public_key;  // else the built-in keys
  std::optional<std::string> base_url;    // as ParseBaseUrl gives it; else read off the URLs
  update::ShortDateFormat date_format;
  Clients clients = kDefaultClients;  // the encoding of the Names
};

struct VerifyResult {
  std::vector<std::string> problems;  // one line each
  std::size_t sections = 0;
  // The verdict's one line when the signature was checked and accepted.
  std::optional<std::string> signature;
  bool signature_checked = false;
};

// Checks a site folder as the updater will read it: the manifest's
// signature and trusted comment (against the key file, or the built-in keys;
// not at all when there are neither), then each section in file order: a
// section name used once, Name (for Windows clients: text in code page 936
// that the updater splits into the folders it says), Date (in the clients' short date format),
// Size, URL, SHA256 and Bytes present and well formed, no two Names sharing
// one record section, and each URL below the base URL naming a file of the
// site whose size and SHA-256 are Bytes and SHA256. Without a base URL, the
// first URL's part before "files/<sha256>/<name>" is taken as the base.
// Throws PublishError only when the site folder is not there.
VerifyResult Verify(const VerifyOptions& options, const CommandSetting& setting);

}  // namespace publish
