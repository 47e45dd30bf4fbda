#include "platform/directory_win.h"
#include "platform/space_reserve.h"
#include "platform/wide_text_win.h"

namespace platform {

FilesystemSpace ReadFilesystemSpace(const Directory& directory) {
  ULARGE_INTEGER available{};
  ULARGE_INTEGER size{};
  // Both as this user sees them: a disk quota shrinks them.
  if (!GetDiskFreeSpaceExW((PathOf(directory) + L"\\").c_str(), &available, &size, nullptr)) {
    ThrowLastError("reading the free space");
  }
  return {size.QuadPart, available.QuadPart};
}

std::uint64_t FileBytesAt(const std::string& path) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  try {
    if (!GetFileAttributesExW(NativePath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  } catch (...) {
    return 0;  // no name in the ANSI code page: no such file
  }
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

}  // namespace platform
