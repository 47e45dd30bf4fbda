#include <windows.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/directory_win.h"
#include "platform/file_snapshot.h"
#include "platform/handle_io_win.h"
#include "platform/scoped_handle_win.h"
#include "platform/wide_text_win.h"

namespace platform {

std::string FileSnapshot(const PathBeneath& path, std::int64_t max_bytes) {
  const ParentDirectory parent = OpenParentBeneath(path);
  // Others may go on reading, and renaming or removing the file's name; no
  // one may write it while it is read here.
  const ScopedHandle file(CreateFileW(NativePathIn(PathOf(parent.directory), parent.leaf).c_str(),
                                      GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) ThrowLastError(path.Text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) ThrowLastError(path.Text());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw std::system_error(EINVAL, std::generic_category(), path.Text());
  }
  const std::int64_t size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  if (size > max_bytes) throw std::system_error(EFBIG, std::generic_category(), path.Text());
  // One byte more than the file holds, to see its end: no one writes it
  // while it is open here, so it cannot have grown.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  const std::optional<std::size_t> read = ReadAll(file.get(), bytes.data(), bytes.size());
  if (!read) ThrowLastError(path.Text());
  if (*read > static_cast<std::size_t>(size)) {
    throw std::system_error(EFBIG, std::generic_category(), path.Text());
  }
  bytes.resize(*read);
  return bytes;
}

}  // namespace platform
