#include "publish/compressed_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string_view>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/scoped_fd.h"
#include "publish/file_hash.h"
#include "update/zstd_decode_sink.h"

namespace publish {
namespace {

constexpr std::size_t kPieceBytes = 128 * 1024;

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
  platform::Sha256 hash;
  std::int64_t decoded = 0;
  try {
    // Decoded by the updater's own decoder, so that a copy it could not
    // decode fails here too.
    update::ZstdDecodeSink sink(
        copy_bytes, plain_bytes,
        [&](std::string_view piece) {
          decoded += static_cast<std::int64_t>(piece.size());
          if (decoded > plain_bytes) {
            throw update::BodyMismatch(path + " decodes to more than Bytes " +
                                       std::to_string(plain_bytes));
          }
          hash.Update(piece);
        },
        prefix, path);
    std::vector<char> piece(kPieceBytes);
    for (;;) {
      const std::optional<std::size_t> got =
          platform::ReadAll(in.get(), piece.data(), piece.size());
      if (!got) return ErrnoText(path, errno);
      if (*got == 0) break;
      sink.Write(std::string_view(piece.data(), *got));
    }
    sink.Finish();
  } catch (const update::BodyMismatch& failure) {
    return failure.what();
  } catch (const std::bad_alloc&) {
    return path + ": no memory to decode it";
  }
  if (decoded != plain_bytes) {
    return path + " decodes to " + std::to_string(decoded) + " bytes, not Bytes " +
           std::to_string(plain_bytes);
  }
  if (hash.Finish() != digest) return path + " does not decode to the bytes SHA256 names";
  return "";
}

}  // namespace publish
