#include "update/manifest_fetch.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/digest.h"
#include "platform/ini_file.h"
#include "platform/ini_grammar.h"
#include "platform/replacement_file.h"
#include "update/built_in_names.h"
#include "update/fetch_into_memory.h"
#include "update/leftover_sweep.h"
#include "update/printable_text.h"
#include "update/signature_timestamps.h"

namespace update {
namespace {

// Shows why the check failed, as the status bar's tool tip and on the
// reasons stream, and gives the reason back. A reason may quote what a
// server sent (an address it redirects to); it goes out as one line of
// printable text.
std::string Failed(UpdateContext& context, std::string_view reason) {
  std::string shown = PrintableText(reason);
  context.window.SetStatusToolTip(shown);
  *context.reasons << shown << std::endl;
  return shown;
}

// What the manifest's signature, fetched by `signature_fetch`, says of it:
// nothing when it lets the manifest be used, else the refusal.
struct SignatureRefusal {
  std::string reason;
  // The signature does not fit the manifest's bytes: also what a reader
  // gets whose two requests straddle a publish that replaced the pair.
  bool other_bytes = false;
};

std::optional<SignatureRefusal> CheckSignature(UpdateContext& context, std::string_view manifest,
                                               MemoryFetch& signature_fetch) {
  std::string signature;
  try {
    signature = signature_fetch.Finish();
  } catch (const platform::HttpError& failure) {
    // A signature that is missing looks the same as one that was stripped.
    return SignatureRefusal{
        std::string("manifest signature refused (signature file): ") + failure.what(), false};
  }

  platform::IniFile record(context.app_dir + kRecordName, context.code_page);
  const SignatureVerdict verdict =
      VerifyManifestSignature(manifest, signature, context.trusted_keys,
                              RememberedNewest(record, context.trusted_keys), context.now());
  if (!verdict.accepted()) {
    return SignatureRefusal{verdict.reason, verdict.refused_by == SignatureCheck::kFileSignature};
  }
  RememberAccepted(record, *verdict.timestamp, platform::Sha256Of(manifest));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FetchManifestCopy(UpdateContext& context) {
  // A check that was killed leaves its copy's temporary file, as a pass
  // leaves its own; they go before this check writes beside them.
  // Before the list is known, only old kept parts go.
  LeftoverSweep(KeptParts{std::nullopt, context.now()}).Before(context.app_dir + kManifestCopyName);
  try {
    const platform::IniFile record(context.app_dir + kRecordName, context.code_page);
    const std::optional<std::uint64_t> record_bytes = record.SizeOnDisk();
    if (record_bytes && *record_bytes > kMaxRecordBytes) {
      return Failed(context, record.path() +
                                 " is too large to read: " + std::to_string(*record_bytes) +
                                 " bytes, more than " + std::to_string(kMaxRecordBytes));
    }
    // Made before the request, so a copy that cannot be written fails at
    // once, without a transfer.
    platform::ReplacementFile copy(context.app_dir + kManifestCopyName);
    // The signature is asked for together with the manifest, not a round
    // trip later: over HTTP/2 both share the connection, over HTTP/1.1 each
    // takes one while the limit allows. Neither is used before both are in
    // and the one has verified the other.
    context.http.SetConnectionLimit(context.parallel_transfers);
    std::string manifest;
    // The manifest and its signature are two files, replaced one after the
    // other, so two requests can straddle a publish however it orders them:
    // a signature that does not fit the manifest's bytes has both fetched
    // once more, which meets the new pair.
    for (int fetch = 1;; ++fetch) {
      MemoryFetch manifest_fetch(context.http, context.manifest_url, kMaxManifestBytes);
      std::optional<MemoryFetch> signature_fetch;
      if (!context.trusted_keys.empty()) {
        signature_fetch.emplace(context.http, context.manifest_url + kSignatureSuffix,
                                kMaxSignatureFileBytes);
      }
      manifest = manifest_fetch.Finish();
      const std::size_t sections =
          platform::ini::CountHeaders(manifest, context.code_page, kMaxManifestSections);
      if (sections > kMaxManifestSections) {
        return Failed(context, "manifest refused: more than " +
                                   std::to_string(kMaxManifestSections) + " sections from " +
                                   context.manifest_url);
      }
      if (!signature_fetch) break;
      const std::optional<SignatureRefusal> refusal =
          CheckSignature(context, manifest, *signature_fetch);
      if (!refusal) break;
      if (!refusal->other_bytes || fetch == 2) return Failed(context, refusal->reason);
    }
    // The very bytes that were verified are the ones read.
    copy.Write(manifest);
    copy.Commit();
    return std::nullopt;
  } catch (const platform::HttpError& failure) {
    // The transfer failed or sent more than a manifest may hold.
    return Failed(context, failure.what());
  } catch (const std::system_error& failure) {
    // The copy could not be made, written or put in place.
    return Failed(context, failure.what());
  } catch (const std::bad_alloc&) {
    return OutOfMemory(context, "the manifest");
  }
}

std::string OutOfMemory(UpdateContext& context, const char* what) noexcept {
  try {
    return Failed(context, std::string("out of memory for ") + what);
  } catch (...) {
    // Not even the reason fits: the status text still says the check failed.
    return {};
  }
}

}  // namespace update
