#include <windows.h>

#include <cerrno>
#include <system_error>

#include "platform/directory_win.h"
#include "platform/mapped_file.h"
#include "platform/scoped_handle_win.h"
#include "platform/wide_text_win.h"

namespace platform {

struct MappedFile::Native {
  Native() = default;
  ~Native() {
    if (view != nullptr) UnmapViewOfFile(view);
  }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  const void* view = nullptr;
  std::size_t size = 0;  // 0: nothing mapped (an empty file)
};

MappedFile::MappedFile(const PathBeneath& path, std::int64_t max_bytes)
    : native_(std::make_unique<Native>()) {
  const ParentDirectory parent = OpenParentBeneath(path);
  // Others may go on reading, and renaming or removing the file's name; no
  // one may write it while it is open here.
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
  if (size == 0) return;  // an empty file cannot be mapped, and needs no mapping
  // The view keeps the mapping object and the file; both handles may close.
  const ScopedHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) ThrowLastError(path.Text());
  const void* const view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) ThrowLastError(path.Text());
  native_->view = view;
  native_->size = static_cast<std::size_t>(size);
}

MappedFile::~MappedFile() = default;

std::string_view MappedFile::bytes() const noexcept {
  return {static_cast<const char*>(native_->view), native_->size};
}

}  // namespace platform
