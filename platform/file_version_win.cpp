#include <optional>
#include <system_error>

#include "platform/file_version.h"
#include "platform/handle_io_win.h"
#include "platform/scoped_handle_win.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// File times count 100 ns steps since 1601-01-01 UTC; FileVersion counts
// nanoseconds since 1970-01-01 UTC.
constexpr std::int64_t kStepNs = 100;
constexpr std::int64_t kStepsBefore1970 = 116'444'736'000'000'000;

std::int64_t Nanoseconds(const LARGE_INTEGER& steps) {
  return (steps.QuadPart - kStepsBefore1970) * kStepNs;
}

FileState Failure() {
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileState::kMissing
                                                                        : FileState::kUnreadable;
}

// Opens what is at path with `access`, sharing every kind of access, so
// that the application and the updater's own replacements are never in the
// way. A directory opens as well, to be told apart.
ScopedHandle OpenShared(const std::string& path, DWORD access) {
  std::wstring native;
  try {
    native = NativePath(path);
  } catch (const std::system_error&) {
    // No name in the ANSI code page: no file the profile functions could
    // reach either.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ScopedHandle();
  }
  return ScopedHandle(CreateFileW(native.c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The version of an open file; nothing when the system cannot tell, or it
// is no regular file on a disk and `regular_only`.
std::optional<FileVersion> VersionOf(HANDLE file, bool regular_only) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  if (!GetFileInformationByHandle(file, &info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
    return std::nullopt;
  }
  const bool regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       GetFileType(file) == FILE_TYPE_DISK;
  if (regular_only && !regular) return std::nullopt;
  return FileVersion{
      info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow),
      Nanoseconds(times.LastWriteTime), Nanoseconds(times.ChangeTime)};
}

}  // namespace

FileState StatFile(const std::string& path, FileVersion& version) {
  const ScopedHandle file = OpenShared(path, FILE_READ_ATTRIBUTES);
  if (!file.valid()) return Failure();
  const std::optional<FileVersion> found = VersionOf(file.get(), false);
  if (!found) return FileState::kUnreadable;
  version = *found;
  return FileState::kPresent;
}

FileState ReadWholeFile(const std::string& path, std::string& bytes, FileVersion& version) {
  const ScopedHandle file = OpenShared(path, GENERIC_READ);
  if (!file.valid()) return Failure();
  const std::optional<FileVersion> found = VersionOf(file.get(), true);
  if (!found) return FileState::kUnreadable;
  // One byte more than the size, so that reaching the end shows; the file
  // may have grown since.
  std::string read(static_cast<std::size_t>(found->size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    const std::optional<std::size_t> got =
        ReadAll(file.get(), read.data() + have, read.size() - have);
    if (!got) return FileState::kUnreadable;
    have += *got;
    if (have < read.size()) break;
    read.resize(read.size() * 2);
  }
  read.resize(have);
  bytes = std::move(read);
  version = *found;
  return FileState::kPresent;
}

}  // namespace platform
