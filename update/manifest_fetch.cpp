#include "update/manifest_fetch.h"

#include <new>
#include <string>
#include <system_error>

#include "platform/replacement_file.h"
#include "update/built_in_names.h"
#include "update/fetch_into_memory.h"

namespace update {

bool FetchManifestCopy(UpdateContext& context) {
  try {
    // Made before the request, so a copy that cannot be written fails at
    // once, without a transfer.
    platform::ReplacementFile copy(context.app_dir + kManifestCopyName);
    const std::string manifest =
        FetchIntoMemory(context.http, context.manifest_url, kMaxManifestBytes);
    copy.Write(manifest);
    copy.Commit();
    return true;
  } catch (const platform::HttpError&) {
    // The transfer failed or sent more than a manifest may hold.
  } catch (const std::system_error&) {
    // The copy could not be made, written or put in place.
  } catch (const std::bad_alloc&) {
    // No memory for the manifest.
  }
  return false;
}

}  // namespace update
