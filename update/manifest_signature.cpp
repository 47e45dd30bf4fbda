#include "update/manifest_signature.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/digest.h"
#include "platform/ed25519.h"

namespace update {
namespace {

[[noreturn]] void Refuse(SignatureCheck check, const std::string& detail) {
  throw SignatureRefused(check, detail);
}

const MinisignPublicKey& TrustedKeyFor(const MinisignKeyId& key_id,
                                       std::span<const MinisignPublicKey> trusted_keys) {
  const auto key = std::find_if(trusted_keys.begin(), trusted_keys.end(),
                                [&](const MinisignPublicKey& k) { return k.key_id == key_id; });
  if (key == trusted_keys.end()) {
    std::string trusted;
    for (const MinisignPublicKey& k : trusted_keys) {
      trusted += (trusted.empty() ? "" : ", ") + KeyIdText(k.key_id);
    }
    // The usual cause is a vendor who moved to a new key before this updater
    // was updated to trust it: say so, since nothing on this machine mends it.
    Refuse(SignatureCheck::kKeyId,
           "no trusted key has this key id (trusted: " + (trusted.empty() ? "none" : trusted) +
               "); the site is signed with a key this updater was not built to trust, as "
               "after the vendor changed keys: an updater that trusts it comes with a newer "
               "installer of the application");
  }
  return *key;
}

void CheckSignatures(std::string_view manifest, const MinisignSignatureFile& signature,
                     const MinisignPublicKey& key) {
  const platform::Ed25519Verifier verifier(key.key);
  const platform::Blake2b512Digest prehash = platform::Blake2b512Of(manifest);
  if (!verifier.Verify(
          signature.signature,
          std::string_view(reinterpret_cast<const char*>(prehash.data()), prehash.size()))) {
    Refuse(SignatureCheck::kFileSignature, "the manifest does not match its signature");
  }
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!verifier.Verify(signature.global_signature, signed_comment)) {
    Refuse(SignatureCheck::kCommentSignature,
           "the trusted comment does not match its global signature");
  }
}

void CheckTrustedCommentRules(std::string_view manifest, const TrustedComment& comment,
                              const std::optional<NewestAccepted>& newest, UnixSeconds now) {
  const UnixSeconds timestamp = *comment.timestamp;
  if (comment.file && *comment.file != kSignedManifestName) {
    Refuse(SignatureCheck::kFileName, "signed for file " + QuotedForReason(*comment.file) +
                                          ", not " + QuotedForReason(kSignedManifestName));
  }
  if (comment.expires && *comment.expires <= now) {
    Refuse(SignatureCheck::kExpired,
           "expired at " + std::to_string(*comment.expires) + ", now " + std::to_string(now));
  }
  if (newest && timestamp < newest->timestamp) {
    Refuse(SignatureCheck::kRollback,
           "older than " + std::to_string(newest->timestamp) + ", the newest accepted before");
  }
  if (newest && timestamp == newest->timestamp && newest->sha256 &&
      platform::Sha256Of(manifest) != *newest->sha256) {
    Refuse(SignatureCheck::kRollback,
           "signed in the same second as the manifest accepted before, with other bytes");
  }
  if (now <= std::numeric_limits<UnixSeconds>::max() - kMaxClockAhead &&
      timestamp > now + kMaxClockAhead) {
    Refuse(SignatureCheck::kFuture, "more than " + std::to_string(kMaxClockAhead) +
                                        " seconds ahead of this computer's clock, now " +
                                        std::to_string(now));
  }
}

// "(key FAD96A0AEA60C30C, timestamp 1715000000)", as far as they are known.
std::string Context(const SignatureVerdict& verdict) {
  std::string parts;
  if (verdict.key_id) parts += "key " + KeyIdText(*verdict.key_id);
  if (verdict.timestamp) {
    parts += (parts.empty() ? "" : ", ") + std::string("timestamp ") +
             std::to_string(*verdict.timestamp);
  }
  return parts.empty() ? "" : " (" + parts + ")";
}

}  // namespace

SignatureVerdict VerifyManifestSignature(std::string_view manifest, std::string_view signature_file,
                                         std::span<const MinisignPublicKey> trusted_keys,
                                         const std::optional<NewestAccepted>& newest_accepted,
                                         UnixSeconds now) {
  SignatureVerdict verdict;
  try {
    const MinisignSignatureFile signature = ParseMinisignSignatureFile(signature_file);
    verdict.key_id = signature.key_id;
    if (signature.algorithm != std::array<char, 2>{'E', 'D'}) {
      Refuse(SignatureCheck::kAlgorithm,
             signature.algorithm == std::array<char, 2>{'E', 'd'}
                 ? "legacy signature \"Ed\" over the whole file; only prehashed \"ED\" is accepted"
                 : "unknown algorithm; only prehashed \"ED\" is accepted");
    }
    CheckSignatures(manifest, signature, TrustedKeyFor(signature.key_id, trusted_keys));

    const TrustedComment comment = ParseTrustedComment(signature.trusted_comment);
    verdict.timestamp = comment.timestamp;
    CheckTrustedCommentRules(manifest, comment, newest_accepted, now);
    verdict.reason = "manifest signature accepted" + Context(verdict);
  } catch (const SignatureRefused& refused) {
    verdict.refused_by = refused.check();
    verdict.reason = std::string("manifest signature refused (") +
                     SignatureCheckName(refused.check()) + "): " + refused.what() +
                     Context(verdict);
  }
  return verdict;
}

}  // namespace update
