#include "publish/compressed_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zstd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/scoped_fd.h"
#include "publish/file_hash.h"

namespace publish {
namespace {

struct DCtxFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

std::string CompressedCopyProblem(const std::string& path, std::int64_t copy_bytes,
                                  const platform::Sha256Digest& digest, std::int64_t plain_bytes,
                                  std::string_view prefix, std::string_view label) {
  const platform::ScopedFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!in.valid() || fstat(in.get(), &info) != 0) return ErrnoText(path, errno);
  if (!S_ISREG(info.st_mode)) return path + ": not a regular file";
  if (info.st_size != copy_bytes) {
    return path + " holds " + std::to_string(info.st_size) + " bytes, not " + std::string(label) +
           " " + std::to_string(copy_bytes);
  }
  const std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
  if (!context) return path + ": no memory to decode it";
  if (!prefix.empty()) {
    const std::size_t referenced = ZSTD_DCtx_refPrefix(context.get(), prefix.data(), prefix.size());
    if (ZSTD_isError(referenced)) {
      return path + ": its base cannot be referenced: " + ZSTD_getErrorName(referenced);
    }
  }
  std::vector<char> piece(ZSTD_DStreamInSize());
  std::vector<char> output(ZSTD_DStreamOutSize());
  platform::Sha256 hash;
  std::int64_t decoded = 0;
  std::size_t last = 1;  // 0 once a frame ended at the last byte read
  for (;;) {
    const std::optional<std::size_t> got = platform::ReadAll(in.get(), piece.data(), piece.size());
    if (!got) return ErrnoText(path, errno);
    if (*got == 0) break;
    ZSTD_inBuffer input{piece.data(), *got, 0};
    while (input.pos < input.size) {
      ZSTD_outBuffer sink{output.data(), output.size(), 0};
      last = ZSTD_decompressStream(context.get(), &sink, &input);
      if (ZSTD_isError(last)) {
        return path + " does not decode: " + ZSTD_getErrorName(last);
      }
      decoded += static_cast<std::int64_t>(sink.pos);
      if (decoded > plain_bytes) {
        return path + " decodes to more than Bytes " + std::to_string(plain_bytes);
      }
      hash.Update(std::string_view(output.data(), sink.pos));
    }
  }
  if (last != 0) return path + " ends inside its compressed data";
  if (decoded != plain_bytes) {
    return path + " decodes to " + std::to_string(decoded) + " bytes, not Bytes " +
           std::to_string(plain_bytes);
  }
  if (hash.Finish() != digest) return path + " does not decode to the bytes SHA256 names";
  return "";
}

}  // namespace publish
