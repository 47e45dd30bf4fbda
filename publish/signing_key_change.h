#pragma once

#include <optional>
#include <string>

#include "publish/clients_option.h"
#include "update/minisign_format.h"

namespace publish {

// A change of the key that signs a site: clients accept the new key's
// manifests only once the updater they run trusts it, and they get such an
// updater only through a manifest they accept. So the updater that the
// site's current manifest lists under the program's installed name must
// already trust the new key before the new key signs.
struct SigningKeyChange {
  std::string from;  // the key id of the site's current signature
  std::string to;    // the key id of this run's
  // Whether the updater of the site's current manifest has the new key
  // built in (its public key line stands in the program's bytes, where the
  // build puts the keys it trusts).
  bool current_updater_trusts_it = false;
};

// The change when `new_key` signs a site whose current manifest
// (`earlier_manifest`, as the publisher took it over after checking it) is
// signed by another key (`old_signature`, the site's signature file);
// nullopt when the site was not signed before or the same key signs again.
// Throws PublishError when the current updater's file cannot be read.
std::optional<SigningKeyChange> SigningKeyChangeOf(
    const std::string& site, const std::optional<std::string>& earlier_manifest,
    const std::optional<std::string>& old_signature, const update::MinisignPublicKey& new_key,
    Clients clients);

}  // namespace publish
