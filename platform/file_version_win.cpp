#include <algorithm>
#include <system_error>

#include "platform/file_version.h"
#include "platform/scoped_handle_win.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// The system stamps files in 100 ns steps.
constexpr std::int64_t kStepNs = 100;

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_DIRECTORY;
}

FileLook Failure() { return IsMissing(GetLastError()) ? FileLook::kMissing : FileLook::kFailed; }

// Opens the file at path with `access`, sharing every kind of access, so
// that the application and the updater's own replacements are never in the
// way. Directories open as well (to be told apart).
ScopedHandle OpenShared(const std::string& path, DWORD access) {
  try {
    return ScopedHandle(CreateFileW(NativePath(path).c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  } catch (const std::system_error&) {
    // No name in the ANSI code page: no file the profile functions could
    // reach either.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ScopedHandle();
  }
}

// The version of an open file, and whether it is a regular file on a disk.
bool Identify(HANDLE file, FileVersion& version, bool& regular) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  if (!GetFileInformationByHandle(file, &info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
    return false;
  }
  regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            GetFileType(file) == FILE_TYPE_DISK;
  version = {info.dwVolumeSerialNumber,
             (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
             (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
             times.LastWriteTime.QuadPart * kStepNs, times.ChangeTime.QuadPart * kStepNs};
  return true;
}

}  // namespace

FileLook LookAtFile(const std::string& path, FileVersion& version) {
  const ScopedHandle file = OpenShared(path, FILE_READ_ATTRIBUTES);
  if (!file.valid()) return Failure();
  bool regular = false;
  return Identify(file.get(), version, regular) ? FileLook::kFound : FileLook::kFailed;
}

FileLook ReadWholeFile(const std::string& path, std::string& bytes, FileVersion& version) {
  const ScopedHandle file = OpenShared(path, GENERIC_READ);
  if (!file.valid()) return Failure();
  bool regular = false;
  if (!Identify(file.get(), version, regular) || !regular) return FileLook::kFailed;
  // One byte more than the size, so that reaching the end shows; the file
  // may have grown since.
  bytes.resize(version.size + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, 1u << 30));
    if (!ReadFile(file.get(), bytes.data() + have, want, &got, nullptr)) return FileLook::kFailed;
    if (got == 0) break;
    have += got;
  }
  bytes.resize(have);
  return FileLook::kFound;
}

std::int64_t FileClockNow() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) |
                                   now.dwLowDateTime) *
         kStepNs;
}

}  // namespace platform
