#include "update/manifest_fetch.h"

#include <new>
#include <optional>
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

// Tells why the manifest cannot be used and gives the reason back. A reason
// may quote what a server sent (an address it redirects to); it goes out as
// one line of printable text.
std::string Failed(UpdateContext& context, std::string_view reason) {
  std::string shown = PrintableText(reason);
  *context.reasons << shown << std::endl;
  return shown;
}

// Shows why the manifest is refused, also as the status bar's tool tip.
std::string Refused(UpdateContext& context, std::string_view reason) {
  std::string shown = Failed(context, reason);
  context.window.SetStatusToolTip(shown);
  return shown;
}

// Why the manifest's signature does not let it be used, or nothing when it
// does.
std::optional<std::string> SignatureRefusal(UpdateContext& context, std::string_view manifest) {
  std::string signature;
  try {
    signature = FetchIntoMemory(context.http, context.manifest_url + kSignatureSuffix,
                                kMaxSignatureFileBytes);
  } catch (const platform::HttpError& failure) {
    // A signature that is missing looks the same as one that was stripped.
    return Refused(context,
                   std::string("manifest signature refused (signature file): ") + failure.what());
  }

  platform::IniFile record(context.app_dir + kRecordName);
  const SignatureVerdict verdict =
      VerifyManifestSignature(manifest, signature, context.trusted_keys,
                              RememberedNewest(record, context.trusted_keys), context.now());
  if (!verdict.accepted()) return Refused(context, verdict.reason);
  RememberAccepted(record, *verdict.timestamp, platform::Sha256Of(manifest));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FetchManifestCopy(UpdateContext& context) {
  try {
    // Made before the request, so a copy that cannot be written fails at
    // once, without a transfer.
    platform::ReplacementFile copy(context.app_dir + kManifestCopyName);
    const std::string manifest =
        FetchIntoMemory(context.http, context.manifest_url, kMaxManifestBytes);
    if (!context.trusted_keys.empty()) {
      if (std::optional<std::string> refusal = SignatureRefusal(context, manifest)) return refusal;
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
    // No memory for the manifest, nor for more words about it.
    return std::string();
  }
}

}  // namespace update
