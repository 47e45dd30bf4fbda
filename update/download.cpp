#include "update/download.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "platform/crypto_error.h"
#if UPDATER_WITH_ZSTD
#include "platform/digest.h"
#include "platform/file_snapshot.h"
#include "update/zstd_decode_sink.h"
#endif

namespace update {
namespace {

// Keeps `text` as the reason a download failed. Without the memory for it the
// reason stays empty: the download has failed all the same.
void NoteReason(std::string& reason, const char* text) noexcept {
  try {
    reason = text;
  } catch (...) {
  }
}

// Called from within a catch block: when the exception being handled is a
// failed download, notes why in `reason` and returns; ends the program
// otherwise.
void AbsorbFailedDownload(std::string& reason) noexcept {
  try {
    throw;
  } catch (const platform::HttpError& failure) {
    // The transfer failed.
    NoteReason(reason, failure.what());
  } catch (const BodyMismatch& failure) {
    // The body is not the one the manifest describes.
    NoteReason(reason, failure.what());
  } catch (const platform::CryptoError& failure) {
    // The digest could not be computed.
    NoteReason(reason, failure.what());
  } catch (const std::system_error& failure) {
    // The file could not be made, written, read back for its digest or put
    // in place, or the hashing thread could not start.
    NoteReason(reason, failure.what());
  } catch (const std::bad_alloc&) {
    // No memory for the transfer, the file's names or the hash's buffer.
    NoteReason(reason, "out of memory");
  } catch (...) {
    // Anything else is a programming error, such as a request from within a
    // transfer of the same client (std::logic_error), and no failed download.
    // The program ends here, with the exception still active, so that the
    // terminate handler names it.
    std::terminate();
  }
}

// Called from within a catch block: whether the exception being handled is a
// transfer whose connection broke, so that what it received is sound and
// a later request for the rest may be answered well.
bool IsBrokenConnection() noexcept {
  try {
    throw;
  } catch (const platform::HttpConnectionBroke&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Called from within a catch block: whether the exception being handled says
// that the disk, or the free space kept in reserve on it, is full.
bool IsOutOfSpace() noexcept {
  try {
    throw;
  } catch (const std::system_error& failure) {
    return failure.code() == std::errc::no_space_on_device;
  } catch (...) {
    return false;
  }
}

}  // namespace

#if UPDATER_WITH_ZSTD
// The decoder between the transfer and the check and, for a patch, the
// target's bytes it decodes against, checked to be the patch's base.
struct Download::Decoding {
  Decoding(const CompressedBody& frame, std::int64_t bytes, BodyCheck& check)
      : sink(frame.bytes, bytes, Into(check), {}, "the compressed copy") {}
  Decoding(const PatchBody& patch, std::int64_t bytes, const platform::PathBeneath& target,
           BodyCheck& check)
      : base(BaseOf(patch, target)),
        sink(patch.frame.bytes, bytes, Into(check), base, "the patch") {}

  static ZstdDecodeSink::Output Into(BodyCheck& check) {
    return [&check](std::string_view decoded) { check.Write(decoded); };
  }

  // The target's bytes, read once into memory, when they are the ones the
  // patch was made from: the patch decodes against exactly the bytes that
  // were hashed, which no other process can change or cut short meanwhile.
  static std::string BaseOf(const PatchBody& patch, const platform::PathBeneath& target) {
    std::string bytes = platform::FileSnapshot(target, kMaxPatchBaseBytes);
    if (platform::Sha256Of(bytes) != patch.base) {
      throw BodyMismatch("the file in place is not the one the patch was made from");
    }
    return bytes;
  }

  const std::string base;  // the sink reads it: declared first
  ZstdDecodeSink sink;
};
#else
// Without zstd no compressed copy or patch is offered to a download
// (RowFetchOf).
struct Download::Decoding {};
#endif

Download::Download(platform::HttpClient& http, const std::string& url,
                   const platform::PathBeneath& target, const ExpectedBody& expected,
                   const std::optional<CompressedBody>& compressed,
                   const std::optional<PatchBody>& patch, platform::ProtectedFiles protect,
                   platform::ReplacementFile::Placement placement) noexcept
    : http_(http),
      url_(url),
      target_(target),
      expected_(expected),
      compressed_(compressed),
      patch_(patch),
      protect_(std::move(protect)),
      placement_(placement) {
  try {
    if (const std::string unique = KeptPartUnique(expected); !unique.empty()) {
      kept_claim_.emplace(target, unique);
    }
    StartFrom(patch ? Way::kPatch : compressed ? Way::kCompressed : Way::kPlain);
  } catch (...) {
    out_of_space_ = IsOutOfSpace();
    AbsorbFailedDownload(failure_);
    Release();
  }
}

Download::~Download() { Release(); }

void Download::StartFrom(Way way) {
  for (;;) {
    try {
      Begin(way);
      return;
    } catch (...) {
      if (way == Way::kPlain || IsOutOfSpace()) throw;
      way = FallBackFrom(way);
    }
  }
}

Download::Way Download::FallBackFrom(Way way) noexcept {
  if (way == Way::kPatch) {
    AbsorbFailedDownload(patch_failure_);
    Release();
    return compressed_ ? Way::kCompressed : Way::kPlain;
  }
  AbsorbFailedDownload(compressed_failure_);
  Release();
  return Way::kPlain;
}

void Download::Begin(Way way) {
#if !UPDATER_WITH_ZSTD
  way = Way::kPlain;  // nothing decodes in this build
#endif
  way_ = way;
  arriving_ = false;
  // A body may come without a length and never end: the disk keeps its
  // reserve whatever arrives.
  const bool kept = way == Way::kPlain && kept_claim_ && kept_claim_->held();
  file_.emplace(target_, platform::ReplacementFile::FreeSpace::kKeepReserve,
                kept ? KeptPartUnique(expected_) : std::string(), protect_, placement_);
  // A part as long as the body is asked for its last byte again, as a
  // server answers a range that starts at the end with an error.
  if (kept) file_->TruncateTo(std::max<std::int64_t>(*expected_.bytes - 1, 0));
  from_part_ = file_->size() > 0;
  // What every way writes is the file itself, beyond what a part holds.
  if (expected_.bytes) {
    file_->HoldRoom(
        static_cast<std::uint64_t>(std::max<std::int64_t>(*expected_.bytes - file_->size(), 0)));
  }
  check_.emplace(expected_, *file_);
  StartDecoding();
  std::string url = url_;
#if UPDATER_WITH_ZSTD
  if (way != Way::kPlain) url = way == Way::kPatch ? patch_->frame.url : compressed_->url;
#endif
  transfer_ = http_.Start(
      std::move(url), [this](std::int64_t announced) { Announced(announced); },
      [this](std::string_view bytes) { Receive(bytes); }, ResumeOf(way));
  arriving_ = true;
}

platform::HttpResume Download::ResumeOf(Way way) {
  platform::HttpResume resume;
  resume.from = file_->size();
  resume.total = expected_.bytes.value_or(-1);
#if UPDATER_WITH_ZSTD
  if (way != Way::kPlain) {
    resume.total = way == Way::kPatch ? patch_->frame.bytes : compressed_->bytes;
  }
#endif
  // What a decoder makes is held to SHA256 too (RowFetchOf).
  resume.verified = expected_.sha256.has_value();
  resume.restart = [this] { RestartBody(); };
  return resume;
}

void Download::Announced(std::int64_t length) {
#if UPDATER_WITH_ZSTD
  if (decoding_) {
    decoding_->sink.Announced(length);
    return;
  }
#endif
  check_->Announced(length);
}

void Download::RestartBody() {
  // The decoder writes into the check, whose hashing thread reads the file.
  decoding_.reset();
  check_.reset();
  file_->TruncateTo(0);
  check_.emplace(expected_, *file_);
  StartDecoding();
}

void Download::StartDecoding() {
#if UPDATER_WITH_ZSTD
  // Without Bytes the window is bound only by the largest any frame may use.
  const std::int64_t decoded = expected_.bytes.value_or(kMaxPatchBaseBytes);
  if (way_ == Way::kPatch) {
    decoding_ = std::make_unique<Decoding>(*patch_, decoded, target_, *check_);
  }
  if (way_ == Way::kCompressed) {
    decoding_ = std::make_unique<Decoding>(*compressed_, decoded, *check_);
  }
#endif
}

void Download::Receive(std::string_view bytes) {
  try {
#if UPDATER_WITH_ZSTD
    if (decoding_) {
      decoding_->sink.Write(bytes);
      return;
    }
#endif
    check_->Write(bytes);
  } catch (...) {
    // Told at once, so that a download fetched ahead of its turn can be
    // given up before its turn comes.
    out_of_space_ = IsOutOfSpace();
    ran_out_while_arriving_ = out_of_space_;
    throw;
  }
}

void Download::Complete(platform::DirectorySyncs* later) {
  http_.Finish(*transfer_);
#if UPDATER_WITH_ZSTD
  if (decoding_) {
    decoding_->sink.Finish();
    // The base's bytes are not needed any more.
    transfer_.reset();
    decoding_.reset();
  }
#endif
  check_->Finish();
  if (later != nullptr) {
    file_->Commit(*later);
  } else {
    file_->Commit();
  }
}

bool Download::Install() noexcept { return InstallSyncingTo(nullptr); }

bool Download::Install(platform::DirectorySyncs& later) noexcept {
  return InstallSyncingTo(&later);
}

bool Download::Waits() const noexcept { return transfer_ && !http_.Ended(*transfer_); }

bool Download::InstallSyncingTo(platform::DirectorySyncs* later) noexcept {
  if (!transfer_) {
    // The start failed (failure_ says why), or Install was called before.
    if (failure_.empty()) NoteReason(failure_, "Install was called before");
    return false;
  }
  bool installed = false;
  try {
    for (;;) {
      try {
        Complete(later);
        break;
      } catch (...) {
        if (way_ == Way::kPlain && from_part_ && !IsBrokenConnection() && !IsOutOfSpace()) {
          // The server did not go on from the part an earlier run left as
          // asked (some answer a range wrongly): the part goes, and the body
          // is asked for whole, once.
          file_->Discard();
          Release();
          Begin(Way::kPlain);
          continue;
        }
        // Every way writes the same file: one that found no room ends here.
        if (way_ == Way::kPlain || IsOutOfSpace()) throw;
        // The way failed, and the next one is taken in the same pass.
        StartFrom(FallBackFrom(way_));
      }
    }
    installed = true;
  } catch (...) {
    out_of_space_ = IsOutOfSpace();
    ran_out_while_arriving_ = out_of_space_ && arriving_;
    // A kept part stays only with sound bytes, of a transfer whose
    // connection broke; one whose server refused or botched the request for
    // the rest would only fail again the same way at the next run.
    if (file_ && !IsBrokenConnection()) file_->Discard();
    AbsorbFailedDownload(failure_);
  }
  Release();
  return installed;
}

std::int64_t Download::base_bytes() const noexcept {
#if UPDATER_WITH_ZSTD
  if (decoding_) return static_cast<std::int64_t>(decoding_->base.size());
#endif
  return 0;
}

bool Download::SentWithCurrentCookies() const noexcept {
  if (!transfer_) return true;
  try {
    return http_.SentWithCurrentCookies(*transfer_);
  } catch (...) {
    return false;
  }
}

void Download::Release() noexcept {
  transfer_.reset();
  decoding_.reset();
  // A part kept for a later run holds every byte received, not only those
  // written so far.
  if (check_ && file_->kept()) {
    try {
      check_->Flush();
    } catch (...) {
      // What was written stays; the rest comes again.
    }
  }
  check_.reset();
  file_.reset();
}

bool DownloadToFile(platform::HttpClient& IdHTTP1, const std::string& url,
                    const platform::PathBeneath& target, const ExpectedBody& expected) noexcept {
  return Download(IdHTTP1, url, target, expected).Install();
}

}  // namespace update
