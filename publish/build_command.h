#pragma once

#include <optional>
#include <string>
#include <vector>

#include "publish/clients_option.h"
#include "publish/command_setting.h"
#include "publish/manifest_update.h"
#include "publish/signing_key_change.h"
#include "update/dates.h"

namespace publish {

struct BuildOptions {
  std::string release;
  std::string base_url;  // as ParseBaseUrl gives it, ending in "/"
  std::string site;
  update::ShortDateFormat date_format;
  Clients clients = kDefaultClients;      // --clients: the encoding of the Names
  std::optional<std::string> secret_key;  // --sign
  std::optional<std::string> public_key;  // --key: what the signature is checked against
  // --unsigned: an unsigned manifest is wanted although keys are built in.
  bool allow_unsigned = false;
  // --from-release: the site's manifest is set aside, every section made
  // from the release folder and dated today.
  bool from_release = false;
  // --rotate: sign with a key that the site's current updater does not
  // trust, knowing that its clients then refuse the site.
  bool rotate = false;
};

struct BuildResult {
  std::vector<ManifestChange> changes;
  bool manifest_written = false;         // false: the site's manifest was already this one
  std::optional<std::string> signed_by;  // the key id, when signed
  bool signature_kept = false;           // the manifest did not change, nor its signature
  // The site's manifest could not be checked (unsigned, or no key known),
  // so its sections were taken over as they are.
  bool earlier_unchecked = false;
  // Another key signs the site than the one that signed it last.
  std::optional<SigningKeyChange> key_change;
  std::size_t cloned = 0;
  std::size_t copied = 0;
  std::size_t present = 0;
};

// Publishes the release folder into the site folder:
//  1. checks the folders and the key files, walks the release (every
//     problem is reported, one line each) and hashes its files on all cores;
//  2. takes the site's lock (SiteLock), waiting at most
//     setting.publish_wait, and checks the site's manifest against its
//     signature with the keys the site is signed with (its record's, this
//     run's and the built-in ones): a signed site whose manifest they do not
//     vouch for is refused, unless from_release sets it aside;
//  3. makes the new manifest from the site's earlier one (UpdateManifest);
//  4. with a secret key, signs it with minisign, a second after the site's
//     signature at the latest, and checks the signature as the updater will,
//     rollback against the site's earlier signature included; a manifest
//     that did not change keeps a signature this run's keys accept. Without
//     a key, refuses to leave a signature beside a manifest it no longer
//     fits;
//  5. only then writes: the files at their content addresses, a sync of the
//     site's file system, the manifest, then its signature, each replaced
//     atomically; a manifest that did not change is not rewritten.
// Step 5 ends with the site's record (SiteRecord): the date format, the base
// URL, the public keys the site is signed with and the clients. A site
// recorded for another date format gets every kept Date rewritten in this
// one, the same day. Any failure before step 5 leaves the site as it was,
// but for qv_new/ and its lock file. Throws PublishError, and UsageError for
// a --sign without a key to check it against, and for a manifest left
// unsigned where clients check signatures (keys built in) but
// allow_unsigned is not set.
BuildResult Build(const BuildOptions& options, const CommandSetting& setting);

}  // namespace publish
