#include "publish/content_store.h"

#include <fcntl.h>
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

Placement Copy(const std::string& source, const std::string& target, const HashedFile& hashed,
               std::atomic<std::uint64_t>& progress) {
  const platform::ScopedFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in.valid()) throw PublishError(ErrnoText(source, errno));
  struct stat info {};
  if (fstat(in.get(), &info) != 0) throw PublishError(ErrnoText(source, errno));
  if (!(FileIdentity::Of(info) == hashed.identity)) ThrowChanged(source);

  // The copy is hashed as it is written, so the site holds exactly the bytes
  // the manifest names.
  try {
    platform::ReplacementFile out(target);
    thread_local std::vector<char> buffer(kPieceBytes);
    platform::Sha256 hash;
    for (;;) {
      const std::optional<std::size_t> got =
          platform::ReadAll(in.get(), buffer.data(), buffer.size());
      if (!got) throw PublishError(ErrnoText(source, errno));
      if (*got == 0) break;
      const std::string_view piece(buffer.data(), *got);
      hash.Update(piece);
      out.Write(piece);
      progress += *got;
    }
    if (hash.Finish() != hashed.digest) ThrowChanged(source);
    out.Commit();
  } catch (const std::system_error& failure) {
    throw PublishError(failure.what());
  }
  return Placement::kCopied;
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
  if (link(source.c_str(), target.c_str()) == 0) {
    // The link names the release file's own inode: it must still be the
    // version that was read.
    if (stat(target.c_str(), &info) != 0 || !(FileIdentity::Of(info) == hashed.identity)) {
      unlink(target.c_str());
      ThrowChanged(source);
    }
    progress += static_cast<std::uint64_t>(hashed.identity.size);
    return Placement::kLinked;
  }
  switch (errno) {
    case EEXIST:  // another file of the release with the same bytes and name, just placed
      progress += static_cast<std::uint64_t>(hashed.identity.size);
      return KeepPresent(target, hashed);
    case EXDEV:  // another file system
    case EPERM:  // links not allowed there, or not to files of other owners
    case EMLINK:
    case EOPNOTSUPP:
      return Copy(source, target, hashed, progress);
    default:
      throw PublishError(ErrnoText(target, errno));
  }
}

}  // namespace publish
