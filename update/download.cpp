#include "update/download.h"

#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "platform/crypto_error.h"
#if UPDATER_WITH_ZSTD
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
struct Download::Decoding {
  Decoding(std::int64_t compressed_bytes, BodyCheck& check) : sink(compressed_bytes, check) {}
  ZstdDecodeSink sink;
};
#else
// Without zstd no compressed copy is offered to a download (RowFetchOf).
struct Download::Decoding {};
#endif

Download::Download(platform::HttpClient& http, const std::string& url,
                   const platform::PathBeneath& target, const ExpectedBody& expected,
                   const std::optional<CompressedBody>& compressed) noexcept
    : http_(http), url_(url), target_(target), expected_(expected) {
  try {
    try {
      Begin(compressed ? compressed->url : url, compressed ? &*compressed : nullptr);
    } catch (...) {
      if (!compressed) throw;
      AbsorbFailedDownload(compressed_failure_);
      Release();
      Begin(url, nullptr);
    }
  } catch (...) {
    out_of_space_ = IsOutOfSpace();
    AbsorbFailedDownload(failure_);
    Release();
  }
}

Download::~Download() = default;

void Download::Begin(const std::string& from, const CompressedBody* compressed) {
  // A body may come without a length and never end: the disk keeps its
  // reserve whatever arrives.
  file_.emplace(target_, platform::ReplacementFile::FreeSpace::kKeepReserve);
  check_.emplace(expected_, *file_);
#if UPDATER_WITH_ZSTD
  if (compressed != nullptr) {
    decoding_ = std::make_unique<Decoding>(compressed->bytes, *check_);
    came_compressed_ = true;
    transfer_ = http_.Start(
        from, [sink = &decoding_->sink](std::int64_t announced) { sink->Announced(announced); },
        [this](std::string_view bytes) { Receive(bytes); });
    return;
  }
#else
  (void)compressed;
#endif
  came_compressed_ = false;
  transfer_ = http_.Start(
      from, [check = &*check_](std::int64_t announced) { check->Announced(announced); },
      [this](std::string_view bytes) { Receive(bytes); });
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
    throw;
  }
}

void Download::Complete(platform::DirectorySyncs* later) {
  http_.Finish(*transfer_);
#if UPDATER_WITH_ZSTD
  if (decoding_) decoding_->sink.Finish();
#endif
  if (!decoding_) check_->Finish();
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
    try {
      Complete(later);
    } catch (...) {
      if (!decoding_) throw;
      // The compressed way failed: the plain file, in the same pass.
      AbsorbFailedDownload(compressed_failure_);
      Release();
      Begin(url_, nullptr);
      Complete(later);
    }
    installed = true;
  } catch (...) {
    out_of_space_ = IsOutOfSpace();
    AbsorbFailedDownload(failure_);
  }
  Release();
  return installed;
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
  check_.reset();
  file_.reset();
}

bool DownloadToFile(platform::HttpClient& IdHTTP1, const std::string& url,
                    const platform::PathBeneath& target, const ExpectedBody& expected) noexcept {
  return Download(IdHTTP1, url, target, expected).Install();
}

}  // namespace update
