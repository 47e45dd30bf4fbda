#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "publish/site_record.h"
#include "update/manifest_signature.h"
#include "update/minisign_format.h"

namespace publish {

// The second line of a minisign .pub file for the key (56 characters,
// "RW..."), as a site's record keeps it.
std::string PublicKeyLine(const update::MinisignPublicKey& key);

// The keys a site is signed with: those its record holds (a record made
// before it kept keys holds their ids only, which are passed over), then
// each of `more` that is not among them.
std::vector<update::MinisignPublicKey> SiteKeys(const std::optional<SiteRecord>& record,
                                                std::span<const update::MinisignPublicKey> more);

// The keys that vouch for a site's manifest: those it was signed with
// before (SiteKeys), those of this run (--key or the built-in ones) and the
// ones the clients have built in.
std::vector<update::MinisignPublicKey> VouchingKeys(
    const std::optional<SiteRecord>& record, std::span<const update::MinisignPublicKey> run_keys,
    std::span<const update::MinisignPublicKey> built_in_keys);

// What a check of the site's manifest against its signature found.
struct EarlierManifestCheck {
  // Whether one of the keys signed exactly these bytes: the verdict
  // accepted them, or refused them only for the signature's age (expired,
  // or ahead of this clock), which says nothing against the bytes.
  bool signed_by_key = false;
  // When signed_by_key: the signature's timestamp and the manifest's
  // SHA-256, as clients that took it remember them.
  std::optional<update::NewestAccepted> newest;
  // Otherwise the line that says so and how to go on.
  std::string problem;
};

// Checks the site's current manifest against its signature (nullopt:
// missing) with `keys`. Throws only platform::CryptoError.
EarlierManifestCheck CheckEarlierManifest(const std::string& site, const std::string& manifest,
                                          const std::optional<std::string>& signature,
                                          std::span<const update::MinisignPublicKey> keys,
                                          update::UnixSeconds now);

}  // namespace publish
