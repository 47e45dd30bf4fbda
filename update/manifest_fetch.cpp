#include "update/manifest_fetch.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/ini_file.h"
#include "platform/ini_grammar.h"
#include "platform/replacement_file.h"
#include "update/built_in_names.h"
#include "update/fetch_into_memory.h"
#include "update/leftover_sweep.h"
#include "update/signature_timestamps.h"

namespace update {
namespace {

void ShowReason(UpdateContext& context, const std::string& reason) {
  context.window.SetStatusToolTip(reason);
  *context.reasons << reason << std::endl;
}

// Whether the manifest's signature lets it be used; says why not.
bool SignatureAccepts(UpdateContext& context, std::string_view manifest) {
  std::string signature;
  try {
    signature = FetchIntoMemory(context.http, context.manifest_url + kSignatureSuffix,
                                kMaxSignatureFileBytes);
  } catch (const platform::HttpError& failure) {
    // A signature that is missing looks the same as one that was stripped.
    ShowReason(context,
               std::string("manifest signature refused (signature file): ") + failure.what());
    return false;
  }

  platform::IniFile record(context.app_dir + kRecordName, context.code_page);
  const SignatureVerdict verdict = VerifyManifestSignature(
      manifest, signature, context.trusted_keys,
      [&record](const MinisignKeyId& key_id) { return RememberedTimestamp(record, key_id); },
      context.now());
  if (!verdict.accepted()) {
    ShowReason(context, verdict.reason);
    return false;
  }
  RememberAcceptedTimestamp(record, *verdict.key_id, *verdict.timestamp);
  return true;
}

}  // namespace

bool FetchManifestCopy(UpdateContext& context) {
  // A check that was killed leaves its copy's temporary file, as a pass
  // leaves its own; they go before this check writes beside them.
  LeftoverSweep().Before(context.app_dir + kManifestCopyName);
  try {
    const platform::IniFile record(context.app_dir + kRecordName, context.code_page);
    const std::optional<std::uint64_t> record_bytes = record.SizeOnDisk();
    if (record_bytes && *record_bytes > kMaxRecordBytes) {
      ShowReason(context, record.path() +
                              " is too large to read: " + std::to_string(*record_bytes) +
                              " bytes, more than " + std::to_string(kMaxRecordBytes));
      return false;
    }
    // Made before the request, so a copy that cannot be written fails at
    // once, without a transfer.
    platform::ReplacementFile copy(context.app_dir + kManifestCopyName);
    const std::string manifest =
        FetchIntoMemory(context.http, context.manifest_url, kMaxManifestBytes);
    const std::size_t sections =
        platform::ini::CountHeaders(manifest, context.code_page, kMaxManifestSections);
    if (sections > kMaxManifestSections) {
      ShowReason(context, "manifest refused: more than " + std::to_string(kMaxManifestSections) +
                              " sections from " + context.manifest_url);
      return false;
    }
    if (!context.trusted_keys.empty() && !SignatureAccepts(context, manifest)) return false;
    // The very bytes that were verified are the ones read.
    copy.Write(manifest);
    copy.Commit();
    return true;
  } catch (const platform::HttpError& failure) {
    // The transfer failed or sent more than a manifest may hold.
    ShowReason(context, failure.what());
  } catch (const std::system_error& failure) {
    // The copy could not be made, written or put in place.
    ShowReason(context, failure.what());
  } catch (const std::bad_alloc&) {
    ShowOutOfMemory(context, "the manifest");
  }
  return false;
}

void ShowOutOfMemory(UpdateContext& context, const char* what) noexcept {
  try {
    ShowReason(context, std::string("out of memory for ") + what);
  } catch (...) {
    // Not even the reason fits: the status text still says the check failed.
  }
}

}  // namespace update
