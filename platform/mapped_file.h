#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/path_beneath.h"

namespace platform {

// A regular file's bytes mapped read-only into memory, so that a large file
// is read page by page as it is used, never loaded whole, and its pages
// count as the file's cache rather than as memory of the process. The view
// stays as long as the mapping; the mapping goes before the file may be
// replaced (Windows refuses to rename over a mapped file). While mapped the
// file must not be cut short by another writer: on POSIX systems reading a
// page past its new end would end the process.
class MappedFile {
 public:
  // Maps the file `path` names, looked up beneath its root. A file larger
  // than max_bytes is refused (EFBIG), as is one that is no regular file.
  // Throws std::system_error.
  MappedFile(const PathBeneath& path, std::int64_t max_bytes);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const noexcept;

 private:
  // The system's mapping, defined by the system's source.
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace platform
