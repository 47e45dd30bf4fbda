#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "update/update_context.h"

namespace update {

// The most a manifest may hold. A manifest of 10,000 files takes about
// 1.3 MB; the cap keeps a server that sends without end from filling memory.
inline constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;

// The most sections a manifest may hold: ten times the largest release in
// sight. Every section is a row of the list and, in the pass, a turn; past
// this a manifest is taken for an attack or a fault, not a release.
inline constexpr std::size_t kMaxManifestSections = 100'000;

// The largest update.ini the check reads: a record of 100,000 files with
// dates and digests takes about 12 MB. A larger one (a damaged or sparse
// file) would be read into memory whole at every look-up.
inline constexpr std::uint64_t kMaxRecordBytes = 64 * 1024 * 1024;

// The signature's address: the manifest's followed by this, the name minisign
// gives a signature by default.
inline constexpr char kSignatureSuffix[] = ".minisig";

// Fetches the manifest into memory (at most kMaxManifestBytes) and, when the
// context has trusted keys, its signature (at most kMaxSignatureFileBytes),
// and checks the one against the other with VerifyManifestSignature (a
// signature that does not fit the manifest's bytes has both fetched once
// more: the two requests may have straddled a publish): the
// newest manifest accepted before, under any key, comes from the update
// record, where an accepted one is then remembered.
//
// First removes the temporary files that killed runs left in the program
// directory (LeftoverSweep), as a download pass does before it writes there.
//
// Nothing when the manifest now stands in tmp.ini, written atomically.
// Otherwise the check fails, and the answer is why, in one line: update.ini
// is larger than kMaxRecordBytes, the transfer failed or sent too much, the
// manifest holds more than kMaxManifestSections sections, tmp.ini cannot be
// written, the signature refused the manifest (a signature that cannot be
// fetched, a 404 too, included; the reason names the check that failed, the
// key id and the timestamp), or there was no memory for it. tmp.ini is then
// as it was, and the reason becomes the status bar's tool tip and goes to
// context.reasons.
// Throws platform::WriteError when the record cannot be written, and
// platform::CryptoError when the crypto library fails.
std::optional<std::string> FetchManifestCopy(UpdateContext& context);

// Says that the check ran out of memory for `what`, as FetchManifestCopy says
// why a check failed, and gives the reason back (empty when not even that
// fits); never throws.
std::string OutOfMemory(UpdateContext& context, const char* what) noexcept;

}  // namespace update
