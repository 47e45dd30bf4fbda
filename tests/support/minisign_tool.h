#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace testing_support {

// A password-less minisign key pair made by the stock minisign tool, which
// also signs with it, as a vendor would. Files live in a temporary directory
// of the pair's own.
class MinisignKeyPair {
 public:
  // Runs `minisign -G -W`; throws when the tool is missing or fails.
  MinisignKeyPair();

  // The base64 line of the .pub file, as UPDATER_TRUSTED_KEYS takes it.
  const std::string& public_key_line() const { return public_key_line_; }
  // The key files as minisign wrote them.
  std::string public_key_file() const { return dir_.File("key.pub"); }
  std::string secret_key_file() const { return dir_.File("key.secret"); }

  // Whether `minisign -V` accepts the signature file for the file with this
  // pair's public key.
  bool Verifies(const std::string& file, const std::string& signature) const;

  // Signs `data`, stored as "qv_update.txt", and gives the .minisig file.
  // Without a trusted comment minisign writes its default one (timestamp,
  // file name, "hashed"); `legacy` makes the older non-prehashed signature.
  std::string Sign(std::string_view data, std::optional<std::string> trusted_comment,
                   bool legacy = false) const;

 private:
  TempDir dir_;
  std::string public_key_line_;
};

}  // namespace testing_support
