#include "publish/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/descriptor_io.h"
#include "platform/scoped_fd.h"
#include "publish/file_hash.h"
#include "publish/publish_error.h"

namespace publish {

std::optional<std::string> ReadFileIfPresent(const std::string& path, std::size_t max_bytes) {
  const platform::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw PublishError(ErrnoText(path, errno));
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) throw PublishError(ErrnoText(path, errno));
  if (!S_ISREG(info.st_mode)) throw PublishError(path + ": not a regular file");
  if (static_cast<std::size_t>(info.st_size) > max_bytes) {
    throw PublishError(path + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  const std::optional<std::size_t> got = platform::ReadAll(fd.get(), bytes.data(), bytes.size());
  if (!got) throw PublishError(ErrnoText(path, errno));
  bytes.resize(*got);
  return bytes;
}

std::string ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  std::optional<std::string> bytes = ReadFileIfPresent(path, max_bytes);
  if (!bytes) throw PublishError(ErrnoText(path, ENOENT));
  return std::move(*bytes);
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  const platform::ScopedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) throw PublishError(ErrnoText(path, errno));
  if (!platform::WriteAll(fd.get(), bytes)) throw PublishError(ErrnoText(path, errno));
}

}  // namespace publish
