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
#include "update/kept_part.h"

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
// A target that is one of `protect` (platform::ProtectedFiles) is refused
// as the temporary file is made and again before it is put in place; the
// file takes the target's name as `placement` says.
//
// Given a compressed copy or a patch (in a build with zstd), the download
// takes the cheapest way that can work, each held to `expected` all the
// same:
//  - the patch, when the target as it is now hashes to exactly the patch's
//    base (what the record says is no proof: the file may have been edited
//    or replaced), decoded as it arrives with those bytes as the decoder's
//    reference prefix: read once into memory when the download starts
//    (platform::FileSnapshot), so that whatever another process does to
//    the target meanwhile, the patch decodes against what was hashed;
//  - else the compressed copy, decoded as it arrives (ZstdDecodeSink);
//  - else the plain file at `url`.
// When a way fails for any reason, from the start to the last check, the
// download takes the next one within the same Install; only if the plain
// file fails too does Install give false. A way that finds no room on the
// disk is the exception: every way puts the same file there, so the
// download fails at once.
//
// A body of known length (`expected.bytes`) is asked for only when it fits
// beside the free-space reserve and the room that the other downloads on the
// same disk hold for theirs; the room is held for it until it is written
// (platform::SpaceReserve::HoldRoom). One that does not fit fails without a
// request, "not enough free space".
//
// Every way goes on after a broken connection within the transfer
// (platform::HttpResume): the rest of the body is asked for and goes on
// into the same file, through the same decoder, whose state is kept in
// memory; a server that sends the whole body again starts the file, the
// check and the decoder anew. The plain file of a body bound by SHA256 and
// Bytes is written into its kept part (kept_part.h): a transfer that fails
// leaves what arrived there, as does a run that is killed, and the next
// download of the same body to the same target goes on from it. A body
// that is refused, or a file that cannot be written, takes its part along;
// when the server did not go on from such a part as asked, the body is asked
// for whole once more, in the same Install.
// A decoded body is kept by no run: its decoder's state cannot be.
class Download {
 public:
  enum class Way { kPatch, kCompressed, kPlain };

  // Starts the download. Never throws: a start that fails is told by Install.
  Download(platform::HttpClient& http, const std::string& url, const platform::PathBeneath& target,
           const ExpectedBody& expected,
           const std::optional<CompressedBody>& compressed = std::nullopt,
           const std::optional<PatchBody>& patch = std::nullopt,
           platform::ProtectedFiles protect = {},
           platform::ReplacementFile::Placement placement =
               platform::ReplacementFile::Placement::kOver) noexcept;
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
  // Why the patch was given up for the next way; empty when it was not
  // offered or served.
  const std::string& patch_failure() const { return patch_failure_; }
  // The way the body is fetched now, and the way the installed file came.
  Way way() const { return way_; }
  bool came_compressed() const { return way_ == Way::kCompressed; }

  // The bytes of the patch's base that the download holds in memory until
  // its body is complete; 0 when it holds none.
  std::int64_t base_bytes() const noexcept;

  // Whether the download failed, or will fail at Install, because the
  // target's disk, or the free space kept in reserve there, was full: it
  // may fit once others on the same disk have ended.
  bool out_of_space() const { return out_of_space_; }
  // Whether it ran out of space while its body arrived, rather than before
  // it was asked for: the body has been fetched, in part, for nothing.
  bool ran_out_while_arriving() const { return ran_out_while_arriving_; }

  // Whether the requests made for the body would carry the same cookies if
  // they were made now (platform::HttpClient::SentWithCurrentCookies); false
  // when that cannot be told. A download that made no request, as its start
  // failed, has nothing to compare and gives true.
  bool SentWithCurrentCookies() const noexcept;

 private:
  struct Decoding;
  // Starts the transfer of `way`, or of the first way after it that
  // starts; throws what the plain file's start meets.
  void StartFrom(Way way);
  // Makes the file and the check and starts the transfer of `way`, through
  // a decoder unless it is the plain file. Throws what the start meets.
  void Begin(Way way);
  // The way to take once `way` failed, noting why it failed.
  Way FallBackFrom(Way way) noexcept;
  // Takes a piece of the body, through the decoder when there is one; notes
  // a full disk before passing the failure on.
  void Receive(std::string_view bytes);
  // The response announced `length` for the whole body (-1: none).
  void Announced(std::int64_t length);
  // The decoder of the way taken, none for the plain file.
  void StartDecoding();
  // The server sends the whole body again: the file, the check and the
  // decoder start anew.
  void RestartBody();
  // How the transfer of `way` goes on after a broken connection.
  platform::HttpResume ResumeOf(Way way);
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
  const std::optional<CompressedBody> compressed_;
  const std::optional<PatchBody> patch_;
  const platform::ProtectedFiles protect_;
  const platform::ReplacementFile::Placement placement_;
  // The right to the plain file's kept part; empty for a body that keeps
  // none. Outlives the file.
  std::optional<KeptPartClaim> kept_claim_;
  // Declared in the order they depend on each other, so that they go in the
  // reverse one: the transfer, whose sink writes through the check, goes
  // before the check, and the check, which reads the file back, before the
  // file.
  std::optional<platform::ReplacementFile> file_;
  std::optional<BodyCheck> check_;
  std::unique_ptr<Decoding> decoding_;  // between the transfer and the check
  std::unique_ptr<platform::HttpTransfer> transfer_;
  bool out_of_space_ = false;
  bool ran_out_while_arriving_ = false;
  bool arriving_ = false;  // the current way's transfer has started
  std::string failure_;
  std::string compressed_failure_;
  std::string patch_failure_;
  Way way_ = Way::kPlain;
  bool from_part_ = false;  // the transfer goes on from a part a run left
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
