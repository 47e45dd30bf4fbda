#include "update/download.h"

#include <exception>
#include <new>
#include <system_error>

#include "platform/crypto_error.h"
#include "platform/replacement_file.h"
#include "update/body_check.h"

namespace update {

// The temporary file is made before the request, so a target that cannot be
// written (its directory is missing or lies outside the root, or it is a
// directory or another file that is no regular file) fails at once without
// a transfer.
bool DownloadToFile(platform::HttpClient& IdHTTP1, const std::string& url,
                    const platform::PathBeneath& target, const ExpectedBody& expected) noexcept {
  try {
    // A body may come without a length and never end: the disk keeps its
    // reserve whatever arrives.
    platform::ReplacementFile file(target, platform::ReplacementFile::FreeSpace::kKeepReserve);
    BodyCheck check(expected, file);
    IdHTTP1.Get(
        url, [&check](std::int64_t announced) { check.Announced(announced); },
        [&check](std::string_view bytes) { check.Write(bytes); });
    check.Finish();
    file.Commit();
    return true;
  } catch (const platform::HttpError&) {
    // The transfer failed.
  } catch (const BodyMismatch&) {
    // The body is not the one the manifest describes.
  } catch (const platform::CryptoError&) {
    // The digest could not be computed.
  } catch (const std::system_error&) {
    // The file could not be made, written, read back for its digest or put
    // in place, or the hashing thread could not start.
  } catch (const std::bad_alloc&) {
    // No memory for the transfer, the file's names or the hash's buffer.
  } catch (...) {
    // Anything else is a programming error, such as a Get from within a
    // transfer of the same client (std::logic_error), and no failed download.
    // The program ends here, with the exception still active, so that the
    // terminate handler names it.
    std::terminate();
  }
  return false;
}

}  // namespace update
