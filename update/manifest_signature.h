#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/minisign_format.h"
#include "update/signature_refused.h"

namespace update {

using UnixSeconds = std::int64_t;

// How far a signature's timestamp may lie ahead of the client's clock. A
// vendor's clock that runs a little fast must not lock clients out, and a
// timestamp far ahead is not remembered, so it cannot block later manifests.
inline constexpr UnixSeconds kMaxClockAhead = 24 * 60 * 60;

// The name a signature's "file:" field must give when it has one.
inline constexpr std::string_view kSignedManifestName = "qv_update.txt";

// The outcome of checking a manifest's signature.
struct SignatureVerdict {
  // nullopt: accepted. Otherwise the first check that failed.
  std::optional<SignatureCheck> refused_by;
  // What was learnt before the verdict; both are set once accepted, and the
  // caller remembers the timestamp under the key id.
  std::optional<MinisignKeyId> key_id;
  std::optional<UnixSeconds> timestamp;
  // One line of printable ASCII: accepted or refused, which check failed,
  // the key id and timestamp, and the figures compared.
  std::string reason;

  bool accepted() const { return !refused_by.has_value(); }
};

// The newest timestamp accepted before under a key id, or nullopt when none
// was (then any timestamp passes the rollback check).
using NewestAcceptedLookup = std::function<std::optional<UnixSeconds>(const MinisignKeyId&)>;

// Checks a manifest held in memory against its detached minisign signature:
//  1. the signature file's size and shape (ParseMinisignSignatureFile);
//  2. the algorithm is the prehashed "ED";
//  3. the key is the trusted key with the signature's key id (several keys
//     allow rotation);
//  4. the signature over BLAKE2b-512(manifest), then the global signature
//     over signature || trusted comment;
//  5. the trusted comment, now known to come from the key's owner: its fields
//     are separated by tabs or spaces, each "name:value"; "timestamp:" (unix
//     seconds) is required, "file:" must be kSignedManifestName when present,
//     "expires:" (unix seconds) must lie after now when present; other fields
//     are ignored, a field read here may not occur twice;
//  6. the timestamp is not older than newest_accepted(key id) and at most
//     kMaxClockAhead after now.
// Times are read with ParseDecimal (update/decimal_text.h), which suits a
// remembered timestamp too. Returns at the first check that fails. Throws
// only what newest_accepted throws, and platform::CryptoError when the
// crypto library itself fails.
SignatureVerdict VerifyManifestSignature(std::string_view manifest, std::string_view signature_file,
                                         std::span<const MinisignPublicKey> trusted_keys,
                                         const NewestAcceptedLookup& newest_accepted,
                                         UnixSeconds now);

}  // namespace update
