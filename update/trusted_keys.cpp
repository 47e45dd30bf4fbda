#include "update/trusted_keys.h"

#include <stdexcept>
#include <string>

#include "update/built_in_trusted_keys.h"

namespace update {

const std::vector<MinisignPublicKey>& BuiltInTrustedKeys() {
  static const std::vector<MinisignPublicKey> keys = [] {
    std::vector<MinisignPublicKey> parsed;
    for (const std::string_view line : kBuiltInTrustedKeyLines) {
      const auto key = ParseMinisignPublicKey(line);
      if (!key) {
        throw std::logic_error("built-in key is no minisign public key: " + std::string(line));
      }
      parsed.push_back(*key);
    }
    return parsed;
  }();
  return keys;
}

}  // namespace update
