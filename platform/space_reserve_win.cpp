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

}  // namespace platform
