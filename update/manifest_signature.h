#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/digest.h"
#include "update/minisign_format.h"
#include "update/signature_refused.h"
#include "update/trusted_comment.h"

namespace update {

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
  // caller remembers the timestamp with the manifest's SHA-256.
  std::optional<MinisignKeyId> key_id;
  std::optional<UnixSeconds> timestamp;
  // One line of printable ASCII: accepted or refused, which check failed,
  // the key id and timestamp, and the figures compared.
  std::string reason;

  bool accepted() const { return !refused_by.has_value(); }
};

// The newest manifest accepted before, whichever trusted key signed it: its
// signature's timestamp and the SHA-256 of its bytes. sha256 is nullopt when
// only the timestamp is known (an older updater remembered no more).
struct NewestAccepted {
  UnixSeconds timestamp = 0;
  std::optional<platform::Sha256Digest> sha256;
};

// Checks a manifest held in memory against its detached minisign signature:
//  1. the signature file's size and shape (ParseMinisignSignatureFile);
//  2. the algorithm is the prehashed "ED";
//  3. the key is the trusted key with the signature's key id (several keys
//     allow rotation);
//  4. the signature over BLAKE2b-512(manifest), then the global signature
//     over signature || trusted comment;
//  5. the trusted comment, now known to come from the key's owner, read by
//     ParseTrustedComment: "file:" must be kSignedManifestName when present,
//     "expires:" must lie after now when present;
//  6. the timestamp is not older than newest_accepted's, whichever key
//     signed either, so that a manifest signed before a key change cannot
//     be replayed after it; an equal timestamp passes only for the very
//     bytes accepted with it (when their SHA-256 is known), as two manifests
//     signed in one second cannot be ordered; and the timestamp lies at most
//     kMaxClockAhead after now.
// newest_accepted is nullopt when nothing was accepted before: then any
// timestamp passes. Returns at the first check that fails. Throws only
// platform::CryptoError, when the crypto library itself fails.
SignatureVerdict VerifyManifestSignature(std::string_view manifest, std::string_view signature_file,
                                         std::span<const MinisignPublicKey> trusted_keys,
                                         const std::optional<NewestAccepted>& newest_accepted,
                                         UnixSeconds now);

}  // namespace update
