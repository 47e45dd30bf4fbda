#include "publish/compressed_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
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

}  // namespace

std::string CompressedPathOf(const std::string& content_path) { return content_path + ".zst"; }

std::optional<CompressedCopy> MakeCompressedCopy(const std::string& site,
                                                 const std::string& content_path,
                                                 const std::string& source,
                                                 const HashedFile& hashed) {
  CompressedCopy copy{CompressedPathOf(content_path), 0, std::nullopt};
  const std::string target = site + "/" + copy.content_path;
  struct stat info {};
  if (lstat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      throw PublishError(target +
                         ": something else stands at this address; remove it and publish again");
    }
    copy.bytes = info.st_size;
    if (copy.bytes >= hashed.identity.size) return std::nullopt;
    return copy;
  }
  if (errno != ENOENT) throw PublishError(ErrnoText(target, errno));

  const platform::ScopedFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in.valid() || fstat(in.get(), &info) != 0) throw PublishError(ErrnoText(source, errno));
  const auto changed = [&] {
    return PublishError(source + ": changed since it was read; publish again once it is complete");
  };
  if (!(FileIdentity::Of(info) == hashed.identity)) throw changed();

  const std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
  if (!context) throw PublishError(source + ": no memory to compress it");
  Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kLevel), source);
  Check(ZSTD_CCtx_setPledgedSrcSize(context.get(),
                                    static_cast<unsigned long long>(hashed.identity.size)),
        source);

  // The bytes compressed are hashed too: the copy must decode to exactly the
  // bytes the manifest names.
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
      remaining = ZSTD_compressStream2(context.get(), &sink, &input, mode);
      Check(remaining, source);
      out.append(output.data(), sink.pos);
    } while (mode == ZSTD_e_end ? remaining != 0 : input.pos < input.size);
    if (*got == 0) break;
  }
  if (hash.Finish() != hashed.digest) throw changed();
  if (std::cmp_greater_equal(out.size(), hashed.identity.size)) return std::nullopt;
  copy.bytes = static_cast<std::int64_t>(out.size());
  copy.pending = std::move(out);
  return copy;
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
