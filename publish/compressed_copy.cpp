#include "publish/compressed_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/replacement_file.h"
#include "platform/scoped_fd.h"
#include "publish/publish_error.h"
#include "publish/whole_file.h"
#include "update/compressed_body.h"
#include "update/manifest_file_keys.h"

namespace publish {
namespace {

constexpr std::size_t kPieceBytes = 256 * 1024;
// zstd's strongest regular level: publishing happens once, downloads many
// times.
constexpr int kLevel = 19;

struct CCtxFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

void Check(std::size_t code, const std::string& source) {
  if (ZSTD_isError(code)) {
    throw PublishError(source + ": compressing failed: " + ZSTD_getErrorName(code));
  }
}

using Context = std::unique_ptr<ZSTD_CCtx, CCtxFree>;

// Whether the site holds a file at copy.content_path already; then
// copy.bytes is its size. Throws PublishError when something else stands
// there.
bool HeldBySite(const std::string& site, CompressedCopy& copy) {
  const std::string target = site + "/" + copy.content_path;
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) throw PublishError(ErrnoText(target, errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    throw PublishError(target +
                       ": something else stands at this address; remove it and publish again");
  }
  copy.bytes = info.st_size;
  return true;
}

// A context at the strongest level for the release file as it was hashed.
Context ContextFor(const std::string& source, const HashedFile& hashed) {
  Context context(ZSTD_createCCtx());
  if (!context) throw PublishError(source + ": no memory to compress it");
  Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kLevel), source);
  Check(ZSTD_CCtx_setPledgedSrcSize(context.get(),
                                    static_cast<unsigned long long>(hashed.identity.size)),
        source);
  return context;
}

// One frame of the release file at `source` made by `context`, in memory.
// The bytes compressed are hashed too: the frame must decode to exactly the
// bytes the manifest names.
std::string CompressRelease(ZSTD_CCtx* context, const std::string& source,
                            const HashedFile& hashed) {
  const platform::ScopedFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (!in.valid() || fstat(in.get(), &info) != 0) throw PublishError(ErrnoText(source, errno));
  const auto changed = [&] {
    return PublishError(source + ": changed since it was read; publish again once it is complete");
  };
  if (!(FileIdentity::Of(info) == hashed.identity)) throw changed();

  std::string out;
  std::vector<char> piece(kPieceBytes);
  std::vector<char> output(ZSTD_CStreamOutSize());
  platform::Sha256 hash;
  for (;;) {
    const std::optional<std::size_t> got = platform::ReadAll(in.get(), piece.data(), piece.size());
    if (!got) throw PublishError(ErrnoText(source, errno));
    hash.Update(std::string_view(piece.data(), *got));
    const ZSTD_EndDirective mode = *got == 0 ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer input{piece.data(), *got, 0};
    std::size_t remaining = 0;
    do {
      ZSTD_outBuffer sink{output.data(), output.size(), 0};
      remaining = ZSTD_compressStream2(context, &sink, &input, mode);
      Check(remaining, source);
      out.append(output.data(), sink.pos);
    } while (mode == ZSTD_e_end ? remaining != 0 : input.pos < input.size);
    if (*got == 0) break;
  }
  if (hash.Finish() != hashed.digest) throw changed();
  return out;
}

// Whether the fastest level shrinks a sample of the file at all: the whole
// of a small file, else kSamplePieces pieces spread over it. Bytes it cannot
// shrink (compressed or random ones) gain nothing worth a copy at the
// strongest level either, which would take a hundred times as long to find
// that out.
constexpr std::size_t kSamplePieceBytes = 128 * 1024;
constexpr std::int64_t kSamplePieces = 8;
constexpr int kProbeLevel = 1;

bool SampleShrinks(const std::string& source, std::int64_t size) {
  const platform::ScopedFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in.valid()) throw PublishError(ErrnoText(source, errno));
  constexpr auto kPiece = static_cast<std::int64_t>(kSamplePieceBytes);
  const bool whole = size <= kPiece * kSamplePieces;
  std::string sample(static_cast<std::size_t>(whole ? size : kPiece * kSamplePieces), '\0');
  std::size_t filled = 0;
  for (std::int64_t i = 0; filled < sample.size(); ++i) {
    const std::int64_t at = whole ? 0 : i * (size - kPiece) / (kSamplePieces - 1);
    const std::size_t want = whole ? sample.size() : kSamplePieceBytes;
    const ssize_t got = pread(in.get(), sample.data() + filled, want, at);
    if (got < 0) throw PublishError(ErrnoText(source, errno));
    if (got == 0) break;  // shorter than it was: the strong level will tell
    filled += static_cast<std::size_t>(got);
  }
  sample.resize(filled);
  if (sample.empty()) return true;
  std::string out(ZSTD_compressBound(sample.size()), '\0');
  const std::size_t made =
      ZSTD_compress(out.data(), out.size(), sample.data(), sample.size(), kProbeLevel);
  Check(made, source);
  return made < sample.size();
}

}  // namespace

std::string CompressedPathOf(const std::string& content_path) { return content_path + ".zst"; }

std::string PatchPathOf(const std::string& content_path, const platform::Sha256Digest& base) {
  return content_path + ".from-" + update::Sha256Text(base) + ".zstpatch";
}

std::optional<CompressedCopy> MakeCompressedCopy(const std::string& site,
                                                 const std::string& content_path,
                                                 const std::string& source,
                                                 const HashedFile& hashed,
                                                 CompressionMemory& memory) {
  CompressedCopy copy{CompressedPathOf(content_path), 0, std::nullopt};
  if (!HeldBySite(site, copy)) {
    if (memory.CopyNotWorth(hashed.digest)) return std::nullopt;
    if (!SampleShrinks(source, hashed.identity.size)) {
      memory.NoteCopyNotWorth(hashed.digest);
      return std::nullopt;
    }
    std::string out = CompressRelease(ContextFor(source, hashed).get(), source, hashed);
    copy.bytes = static_cast<std::int64_t>(out.size());
    copy.pending = std::move(out);
  }
  if (copy.bytes >= hashed.identity.size) {
    memory.NoteCopyNotWorth(hashed.digest);
    return std::nullopt;
  }
  return copy;
}

std::optional<FilePatch> MakeFilePatch(const std::string& site, const std::string& content_path,
                                       const std::string& source, const HashedFile& hashed,
                                       const std::string& base_path,
                                       const platform::Sha256Digest& base,
                                       std::int64_t smaller_than, CompressionMemory& memory) {
  FilePatch patch{base, {PatchPathOf(content_path, base), 0, std::nullopt}};
  if (!HeldBySite(site, patch.frame)) {
    if (memory.PatchNotWorth(hashed.digest, base)) return std::nullopt;
    const std::string base_file = site + "/" + base_path;
    struct stat info {};
    if (lstat(base_file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > update::kMaxPatchBaseBytes) {
      return std::nullopt;
    }
    const std::optional<std::string> old =
        ReadFileIfPresent(base_file, static_cast<std::size_t>(update::kMaxPatchBaseBytes));
    if (!old || platform::Sha256Of(*old) != base) return std::nullopt;
    const Context context = ContextFor(source, hashed);
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1), source);
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog,
                                 // From the end of the new file back to the start of its base.
                                 update::WindowLogReaching(static_cast<std::int64_t>(old->size()) +
                                                           hashed.identity.size)),
          source);
    // Referenced for this one frame; *old outlives it.
    Check(ZSTD_CCtx_refPrefix(context.get(), old->data(), old->size()), source);
    std::string out = CompressRelease(context.get(), source, hashed);
    patch.frame.bytes = static_cast<std::int64_t>(out.size());
    patch.frame.pending = std::move(out);
  }
  if (patch.frame.bytes >= smaller_than) {
    memory.NotePatchNotWorth(hashed.digest, base);
    return std::nullopt;
  }
  return patch;
}

void PlaceCompressedCopy(const std::string& site, const CompressedCopy& copy) {
  if (!copy.pending) return;
  try {
    platform::ReplacementFile file(site + "/" + copy.content_path);
    file.Write(*copy.pending);
    file.Commit();
  } catch (const std::system_error& failure) {
    throw PublishError(failure.what());
  }
}

}  // namespace publish
