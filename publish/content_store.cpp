#include "publish/content_store.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/replacement_file.h"
#include "platform/scoped_fd.h"
#include "publish/publish_error.h"

namespace publish {
namespace {

constexpr std::size_t kPieceBytes = 256 * 1024;

[[noreturn]] void ThrowChanged(const std::string& source) {
  throw PublishError(source + ": changed since it was read; publish again once it is complete");
}

// Makes the folder that holds `relative` below `site`, and the folders
// above it when they are missing too: mostly only the last one is.
void MakeFolders(const std::string& site, const std::string& relative) {
  const std::size_t last_slash = relative.rfind('/');
  if (last_slash == std::string::npos) return;
  const std::string folder = site + "/" + relative.substr(0, last_slash);
  if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return;
  if (errno != ENOENT) throw PublishError(ErrnoText(folder, errno));
  MakeFolders(site, relative.substr(0, last_slash));
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    throw PublishError(ErrnoText(folder, errno));
  }
}

Placement KeepPresent(const std::string& target, const HashedFile& hashed) {
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0) throw PublishError(ErrnoText(target, errno));
  if (!S_ISREG(info.st_mode) || info.st_size != hashed.identity.size) {
    throw PublishError(target +
                       ": something else stands at this address; remove it and publish again");
  }
  return Placement::kPresent;
}

// Gives the new file the release file's blocks by a reflink, where the file
// system offers one; false where it does not (another file system, or none
// that shares blocks), and the caller copies.
bool Clone(int from, const platform::ReplacementFile& out) {
  const platform::ScopedFd to(open(out.temporary_path().c_str(), O_WRONLY | O_CLOEXEC));
  if (!to.valid()) throw PublishError(ErrnoText(out.temporary_path(), errno));
  if (ioctl(to.get(), FICLONE, from) == 0) return true;
  switch (errno) {
    case EXDEV:
    case EOPNOTSUPP:
    case EINVAL:
    case ENOTTY:
    case EPERM:
    case EBADF:
      return false;
    default:
      throw PublishError(ErrnoText(out.temporary_path(), errno));
  }
}

// The copy is hashed as it is written, so the site holds exactly the bytes
// the manifest names.
void CopyHashed(int from, const std::string& source, platform::ReplacementFile& out,
                const HashedFile& hashed, std::atomic<std::uint64_t>& progress) {
  thread_local std::vector<char> buffer(kPieceBytes);
  platform::Sha256 hash;
  for (;;) {
    const std::optional<std::size_t> got = platform::ReadAll(from, buffer.data(), buffer.size());
    if (!got) throw PublishError(ErrnoText(source, errno));
    if (*got == 0) break;
    const std::string_view piece(buffer.data(), *got);
    hash.Update(piece);
    out.Write(piece);
    progress += *got;
  }
  if (hash.Finish() != hashed.digest) ThrowChanged(source);
}

Placement CloneOrCopy(const std::string& source, const std::string& target,
                      const HashedFile& hashed, std::atomic<std::uint64_t>& progress) {
  const platform::ScopedFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in.valid()) throw PublishError(ErrnoText(source, errno));
  const auto unchanged = [&] {
    struct stat info {};
    if (fstat(in.get(), &info) != 0) throw PublishError(ErrnoText(source, errno));
    return FileIdentity::Of(info) == hashed.identity;
  };
  if (!unchanged()) ThrowChanged(source);
  try {
    platform::ReplacementFile out(target);
    Placement placement = Placement::kCloned;
    if (Clone(in.get(), out)) {
      // The clone holds the blocks as they were at that moment: the file
      // must still be the version that was hashed.
      if (!unchanged()) ThrowChanged(source);
      progress += static_cast<std::uint64_t>(hashed.identity.size);
    } else {
      CopyHashed(in.get(), source, out, hashed, progress);
      placement = Placement::kCopied;
    }
    out.Commit();
    return placement;
  } catch (const std::system_error& failure) {
    throw PublishError(failure.what());
  }
}

}  // namespace

Placement PlaceFile(const std::string& site, const std::string& content_path,
                    const std::string& source, const HashedFile& hashed,
                    std::atomic<std::uint64_t>& progress) {
  const std::string target = site + "/" + content_path;
  MakeFolders(site, content_path);
  struct stat info {};
  if (lstat(target.c_str(), &info) == 0 || errno != ENOENT) {
    const Placement present = KeepPresent(target, hashed);
    progress += static_cast<std::uint64_t>(hashed.identity.size);
    return present;
  }
  return CloneOrCopy(source, target, hashed, progress);
}

}  // namespace publish
