#include "update/manifest_fetch.h"

#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/digest.h"
#include "platform/ini_file.h"
#include "platform/replacement_file.h"
#include "update/built_in_names.h"
#include "update/fetch_into_memory.h"
#include "update/printable_text.h"
#include "update/signature_timestamps.h"

namespace update {
namespace {

// A reason may quote what a server sent (an address it redirects to); it
// goes out as one line of printable text.
void TellReason(UpdateContext& context, std::string_view reason) {
  *context.reasons << PrintableText(reason) << std::endl;
}

void ShowReason(UpdateContext& context, const std::string& reason) {
  context.window.SetStatusToolTip(PrintableText(reason));
  TellReason(context, reason);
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

  platform::IniFile record(context.app_dir + kRecordName);
  const SignatureVerdict verdict =
      VerifyManifestSignature(manifest, signature, context.trusted_keys,
                              RememberedNewest(record, context.trusted_keys), context.now());
  if (!verdict.accepted()) {
    ShowReason(context, verdict.reason);
    return false;
  }
  RememberAccepted(record, *verdict.timestamp, platform::Sha256Of(manifest));
  return true;
}

}  // namespace

bool FetchManifestCopy(UpdateContext& context) {
  try {
    // Made before the request, so a copy that cannot be written fails at
    // once, without a transfer.
    platform::ReplacementFile copy(context.app_dir + kManifestCopyName);
    const std::string manifest =
        FetchIntoMemory(context.http, context.manifest_url, kMaxManifestBytes);
    if (!context.trusted_keys.empty() && !SignatureAccepts(context, manifest)) return false;
    // The very bytes that were verified are the ones read.
    copy.Write(manifest);
    copy.Commit();
    return true;
  } catch (const platform::HttpError& failure) {
    // The transfer failed or sent more than a manifest may hold.
    TellReason(context, failure.what());
  } catch (const std::system_error& failure) {
    // The copy could not be made, written or put in place.
    TellReason(context, failure.what());
  } catch (const std::bad_alloc&) {
    // No memory for the manifest.
  }
  return false;
}

}  // namespace update
