#include "publish/file_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/scoped_fd.h"
#include "publish/publish_error.h"

namespace publish {
namespace {

constexpr std::size_t kPieceBytes = 256 * 1024;

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& info) {
  return {info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::string ErrnoText(const std::string& path, int error) {
  return path + ": " + std::error_code(error, std::generic_category()).message();
}

HashedFile HashFile(const std::string& path, std::atomic<std::uint64_t>& progress, Links links) {
  // O_NONBLOCK: a special file put in place of a regular one since the walk
  // must not make the open wait.
  const int no_follow = links == Links::kRefused ? O_NOFOLLOW : 0;
  const platform::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | no_follow));
  if (!fd.valid()) throw PublishError(ErrnoText(path, errno));
  struct stat before {};
  if (fstat(fd.get(), &before) != 0) throw PublishError(ErrnoText(path, errno));
  if (!S_ISREG(before.st_mode)) throw PublishError(path + ": not a regular file");
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // One buffer per thread, kept: a fresh one this large per file would be
  // mapped and unmapped by the allocator every time.
  thread_local std::vector<char> buffer(kPieceBytes);
  platform::Sha256 hash;
  std::int64_t total = 0;
  for (;;) {
    const std::optional<std::size_t> got =
        platform::ReadAll(fd.get(), buffer.data(), buffer.size());
    if (!got) throw PublishError(ErrnoText(path, errno));
    if (*got == 0) break;
    hash.Update(std::string_view(buffer.data(), *got));
    total += static_cast<std::int64_t>(*got);
    progress += *got;
  }

  struct stat after {};
  if (fstat(fd.get(), &after) != 0) throw PublishError(ErrnoText(path, errno));
  HashedFile hashed{hash.Finish(), FileIdentity::Of(after)};
  if (!(FileIdentity::Of(before) == hashed.identity) || total != hashed.identity.size) {
    throw PublishError(path + ": changed while it was read; publish again once it is complete");
  }
  return hashed;
}

}  // namespace publish
