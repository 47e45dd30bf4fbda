#pragma once

#include <optional>
#include <string>
#include <vector>

#include "publish/clients_option.h"
#include "publish/command_setting.h"
#include "publish/manifest_update.h"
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
};

struct BuildResult {
  std::vector<ManifestChange> changes;
  bool manifest_written = false;         // false: the site's manifest was already this one
  std::optional<std::string> signed_by;  // the key id, when signed
  std::size_t cloned = 0;
  std::size_t copied = 0;
  std::size_t present = 0;
};

// Publishes the release folder into the site folder:
//  1. checks the folders and the key files, walks the release (every
//     problem is reported, one line each) and hashes its files on all cores;
//  2. makes the new manifest from the site's earlier one (UpdateManifest);
//  3. with a secret key, signs it with minisign and checks the signature as
//     the updater will, rollback against the site's earlier signature
//     included; without one, refuses to leave a signature beside a manifest
//     it no longer fits;
//  4. only then writes: the files at their content addresses, a sync of the
//     site's file system, the manifest, then its signature, each replaced
//     atomically; a manifest that did not change is not rewritten.
// Step 4 ends with the site's record (SiteRecord): the date format, the base
// URL, the ids of the keys checked and the clients. A site recorded for another date
// format gets every kept Date rewritten in this one, the same day.
// Any failure before step 4 leaves the site as it was. Throws PublishError,
// and UsageError for a --sign without a key to check it against, and for a
// manifest left unsigned where clients check signatures (keys built in) but
// allow_unsigned is not set.
BuildResult Build(const BuildOptions& options, const CommandSetting& setting);

}  // namespace publish
