#include "update/trusted_key_check.h"

#include <stdexcept>

#include "platform/ed25519_point.h"

namespace update {

std::string TrustedKeyProblem(std::string_view base64_line) {
  const std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(base64_line);
  if (!key) return "no minisign public key";
  const std::string weak = platform::Ed25519PublicKeyProblem(key->key);
  return weak.empty() ? "" : "a weak key, " + weak;
}

std::vector<MinisignPublicKey> TrustedKeysFrom(std::span<const std::string_view> base64_lines) {
  std::vector<MinisignPublicKey> keys;
  for (const std::string_view line : base64_lines) {
    if (const std::string problem = TrustedKeyProblem(line); !problem.empty()) {
      throw std::runtime_error("trusted key \"" + std::string(line) + "\" is " + problem +
                               ": no manifest is checked with it");
    }
    keys.push_back(*ParseMinisignPublicKey(line));
  }
  return keys;
}

}  // namespace update
