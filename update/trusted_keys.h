#pragma once

#include <vector>

#include "update/minisign_format.h"

namespace update {

// The public keys built in through UPDATER_TRUSTED_KEYS, in the order given.
// Empty in a build with UPDATER_ALLOW_UNSIGNED: such a build reads manifests
// unsigned. Configuring has checked each key; a key that still is no
// minisign public key, or a weak one, throws std::runtime_error naming it
// (TrustedKeysFrom), so no check runs with it.
const std::vector<MinisignPublicKey>& BuiltInTrustedKeys();

}  // namespace update
