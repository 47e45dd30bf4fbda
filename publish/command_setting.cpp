#include "publish/command_setting.h"

#include "publish/minisign_signer.h"

namespace publish {

std::vector<update::MinisignPublicKey> KeysToCheck(const std::optional<std::string>& public_key,
                                                   const CommandSetting& setting) {
  if (public_key) return {ReadPublicKeyFile(*public_key)};
  return setting.built_in_keys;
}

}  // namespace publish
