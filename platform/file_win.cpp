#include <algorithm>
#include <system_error>

#include "platform/directory_win.h"
#include "platform/file_win.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// The most one ReadFile or WriteFile call moves.
constexpr std::size_t kLargestCall = 1u << 30;

}  // namespace

File::File() noexcept = default;
File::File(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}
File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

File File::OpenForReading(const Directory& directory, const std::string& name) {
  // The file is read while others write, rename or remove it (a download
  // read back behind its writer), so it shares every kind of access.
  ScopedHandle handle(CreateFileW(NativePathIn(PathOf(directory), name).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) ThrowLastError(name);
  return FileOf(std::move(handle));
}

std::size_t File::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) const {
  // The offset goes with the call; the position it leaves behind is used by
  // nothing else of this File.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(HandleOf(*this), buffer, static_cast<DWORD>(std::min(size, kLargestCall)), &got,
                &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    ThrowLastError("reading back");
  }
  return got;
}

}  // namespace platform
