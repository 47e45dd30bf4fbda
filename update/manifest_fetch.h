#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "update/update_context.h"

namespace update {

// The most a manifest may hold. A manifest of 10,000 files takes about
// 1.3 MB; the cap keeps a server that sends without end from filling memory.
inline constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;

// The signature's address: the manifest's followed by this, the name minisign
// gives a signature by default.
inline constexpr char kSignatureSuffix[] = ".minisig";

// Fetches the manifest into memory (at most kMaxManifestBytes) and, when the
// context has trusted keys, its signature (at most kMaxSignatureFileBytes),
// and checks the one against the other with VerifyManifestSignature: the
// newest manifest accepted before, under any key, comes from the update
// record, where an accepted one is then remembered.
//
// Nothing when the manifest now stands in tmp.ini, written atomically.
// Otherwise the check fails, and the answer is why, in one line: the transfer
// failed or sent too much, tmp.ini cannot be written, or the signature
// refused the manifest, a signature that cannot be fetched (a 404 too)
// included; empty for a lack of memory. tmp.ini is then as it was. A
// refusal's reason, naming the check that failed, the key id and the
// timestamp, becomes the status bar's tool tip and goes to context.reasons;
// why a transfer or the copy failed goes to context.reasons alone.
// Throws platform::WriteError when the record cannot be written, and
// platform::CryptoError when the crypto library fails.
std::optional<std::string> FetchManifestCopy(UpdateContext& context);

}  // namespace update
