#include "update/download.h"

#include "platform/replacement_file.h"

namespace update {

// The temporary file is made before the request, so a target that cannot be
// written (its directory is missing, or it is a directory) fails at once
// without a transfer.
bool DownloadToFile(platform::HttpClient& IdHTTP1, const std::string& url,
                    const std::string& target) noexcept {
  try {
    platform::ReplacementFile file(target);
    IdHTTP1.Get(url, [&file](std::string_view bytes) { file.Write(bytes); });
    file.Commit();
    return true;
  } catch (...) {
    // Every failure, of the transfer or of the file, is just "no".
    return false;
  }
}

}  // namespace update
