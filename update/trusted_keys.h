#pragma once

#include <vector>

#include "update/minisign_format.h"

namespace update {

// The public keys built in through UPDATER_TRUSTED_KEYS, in the order given.
// Empty in a build with UPDATER_ALLOW_UNSIGNED: such a build reads manifests
// unsigned. Configuring has checked each key's shape; a key that still does
// not parse throws std::logic_error.
const std::vector<MinisignPublicKey>& BuiltInTrustedKeys();

}  // namespace update
