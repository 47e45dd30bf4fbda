#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/http_client.h"
#include "platform/path_beneath.h"
#include "platform/replacement_file.h"
#include "update/body_check.h"
#include "update/compressed_body.h"
#include "update/expected_body.h"

namespace update {

// One file on its way from an address to its target: the body streams into a
// temporary file beside the target, held to `expected` (BodyCheck), while
// the client drives its transfer, and Install puts it in place once it is
// complete. Started downloads run side by side; each is installed when its
// turn comes.
//
// The temporary file is made before the request, so a target that cannot be
// written (its directory is missing or lies outside the root, or it is a
// directory or another file that is no regular file, see
// platform::ReplacementFile) fails at once, without a transfer. Destroying a
// download that was not installed cancels its transfer and removes its
// temporary file, and leaves the target as it was.
//
// Given a compressed copy (in a build with zstd), the download fetches that
// instead and decodes it into the same temporary file as it arrives
// (ZstdDecodeSink), held to `expected` all the same. When that way fails
// for any reason, from the start to the last check, the download fetches the
// plain file at `url` within the same Install; only if that fails too does
// Install give false.
class Download {
 public:
  // Starts the download. Never throws: a start that fails is told by Install.
  Download(platform::HttpClient& http, const std::string& url, const platform::PathBeneath& target,
           const ExpectedBody& expected,
           const std::optional<CompressedBody>& compressed = std::nullopt) noexcept;
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Waits for the body, driving every transfer of the client meanwhile, and
  // replaces the target with it. True only when the complete body is in
  // place; once only. Shows nothing and never throws: a failed transfer, a
  // body that is not the expected one, a file that cannot be written and a
  // lack of memory all give false, while a programming error, such as a call
  // from within a transfer of the same client, ends the program. Either
  // way the download holds nothing afterwards: a temporary file that was not
  // put in place is gone.
  bool Install() noexcept;
  // As Install, but leaves the sync of the target's directory to `later`
  // (platform::ReplacementFile::Commit): the file holds its new bytes, but
  // its new name may not survive a crash until later.Sync() has returned.
  bool Install(platform::DirectorySyncs& later) noexcept;

  // Whether Install would wait for the network: the transfer has not ended
  // yet, as far as the client last drove it.
  bool Waits() const noexcept;
  // Why Install gave false, in one line; empty before, or when it gave true.
  const std::string& failure() const { return failure_; }
  // Why the compressed copy was given up for the plain file; empty when it
  // was not offered or served.
  const std::string& compressed_failure() const { return compressed_failure_; }
  // Whether the file that was installed came as a compressed copy.
  bool came_compressed() const { return came_compressed_; }

  // Whether the download failed, or will fail at Install, because the
  // target's disk, or the free space kept in reserve there, was full: it
  // may fit once others on the same disk have ended.
  bool out_of_space() const { return out_of_space_; }

  // Whether the requests made for the body would carry the same cookies if
  // they were made now (platform::HttpClient::SentWithCurrentCookies); false
  // when that cannot be told. A download that made no request, as its start
  // failed, has nothing to compare and gives true.
  bool SentWithCurrentCookies() const noexcept;

 private:
  struct Decoding;
  // Makes the file and the check and starts the transfer of `from`, through
  // a decoder when `compressed`. Throws what the start meets.
  void Begin(const std::string& from, const CompressedBody* compressed);
  // Takes a piece of the body, through the decoder when there is one; notes
  // a full disk before passing the failure on.
  void Receive(std::string_view bytes);
  // Waits for the transfer and installs its body, leaving the directory's
  // sync to `later` when given. Throws what fails.
  void Complete(platform::DirectorySyncs* later);
  bool InstallSyncingTo(platform::DirectorySyncs* later) noexcept;
  // Gives up the transfer, the check and the file, in this order.
  void Release() noexcept;

  platform::HttpClient& http_;
  const std::string url_;
  const platform::PathBeneath target_;
  const ExpectedBody expected_;  // check_ holds on to it
  // Declared in the order they depend on each other, so that they go in the
  // reverse one: the transfer, whose sink writes through the check, goes
  // before the check, and the check, which reads the file back, before the
  // file.
  std::optional<platform::ReplacementFile> file_;
  std::optional<BodyCheck> check_;
  std::unique_ptr<Decoding> decoding_;  // between the transfer and the check
  std::unique_ptr<platform::HttpTransfer> transfer_;
  bool out_of_space_ = false;
  std::string failure_;
  std::string compressed_failure_;
  bool came_compressed_ = false;
};

// Fetches url through the window's HTTP client and puts the body at target:
// a Download started and installed at once. True only when the complete
// body is in place; on any failure the target is left exactly as it was and
// nothing else remains. A target named beneath a root stays inside it. A body
// that does not meet `expected` fails before the target is touched. Never
// throws, as Download::Install.
bool DownloadToFile(platform::HttpClient& IdHTTP1, const std::string& url,
                    const platform::PathBeneath& target,
                    const ExpectedBody& expected = {}) noexcept;

}  // namespace update
