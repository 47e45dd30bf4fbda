#pragma once

#include <optional>
#include <span>

#include "platform/digest.h"
#include "platform/ini_file.h"
#include "update/manifest_signature.h"
#include "update/minisign_format.h"

namespace update {

// The update record's section for the newest manifest accepted, whichever
// trusted key signed it: key "Timestamp" = its signature's timestamp in unix
// seconds, key "SHA256" = the SHA-256 of its bytes in hex. No file's record
// key can name it: the pass refuses every Name that holds a ":".
inline constexpr char kNewestManifestSection[] = "signature:newest";

// Where updaters before it remembered the newest timestamp under each key id
// (key = the key id as minisign prints it, value = unix seconds). Still read,
// so that an upgraded updater keeps the replay protection it had; no longer
// written.
inline constexpr char kSignatureTimestampsSection[] = "signature:timestamps";

// The newest manifest accepted before: the latest of the timestamp in
// kNewestManifestSection and those kSignatureTimestampsSection holds under
// the key ids of trusted_keys. Its SHA-256 comes with it when the newest
// timestamp is the one kNewestManifestSection holds with a valid digest.
// nullopt when nothing is remembered. A value that is no decimal count reads
// as absent.
std::optional<NewestAccepted> RememberedNewest(const platform::IniFile& record,
                                               std::span<const MinisignPublicKey> trusted_keys);

// Remembers an accepted manifest unless the record holds it already: its
// timestamp and SHA-256 in one replacement of the record, so that no crash
// leaves the one without the other. The caller has verified that nothing
// newer was accepted before. Throws platform::WriteError when the record
// cannot be written.
void RememberAccepted(platform::IniFile& record, UnixSeconds timestamp,
                      const platform::Sha256Digest& sha256);

}  // namespace update
