#include "update/trusted_keys.h"

#include "update/built_in_trusted_keys.h"
#include "update/trusted_key_check.h"

namespace update {

const std::vector<MinisignPublicKey>& BuiltInTrustedKeys() {
  static const std::vector<MinisignPublicKey> keys = TrustedKeysFrom(kBuiltInTrustedKeyLines);
  return keys;
}

}  // namespace update
