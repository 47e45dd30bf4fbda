#include <memory>
#include <system_error>
#include <utility>

#include "platform/directory_win.h"
#include "platform/held_file_win.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// A path the system gave as "\\?\C:\..." or "\\?\UNC\server\share\..." in
// its everyday form, "C:\..." or "\\server\share\...": names below it are then
// read as every program reads them, so "NUL" or "COM1" is the device that a
// program using the name would reach (which a replacement refuses), not a
// file of that name that no other program could open.
std::wstring Everyday(std::wstring path) {
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  constexpr std::wstring_view kShare = L"\\\\?\\UNC\\";
  if (path.starts_with(kShare)) return L"\\\\" + path.substr(kShare.size());
  if (path.starts_with(kLocal) && path.size() >= kLocal.size() + 2 &&
      path[kLocal.size() + 1] == L':') {
    return path.substr(kLocal.size());
  }
  return path;
}

// The path the system gives for an open handle, without junctions or links
// on the way; empty when it cannot tell.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), size,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < size) {
      path.resize(length);
      return Everyday(std::move(path));
    }
    path.resize(length);  // the size it needs, the final zero included
  }
  return {};
}

}  // namespace

Directory::Directory() noexcept = default;
Directory::Directory(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}
Directory::~Directory() = default;
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;

Directory OpenNativeDirectory(const std::wstring& path, bool refuse_reparse_point,
                              const std::string& what) {
  // Backup semantics: what opens a directory. No FILE_SHARE_DELETE: the
  // directory stays where it is while it is open.
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (refuse_reparse_point ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  ScopedHandle handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                                  nullptr));
  if (!handle.valid()) ThrowLastError(what);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) ThrowLastError(what);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ThrowWindowsError(ERROR_CANT_ACCESS_FILE, what + ": a junction or link");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    ThrowWindowsError(ERROR_DIRECTORY, what);
  std::wstring final_path = FinalPath(handle.get());
  if (final_path.empty()) ThrowLastError(what);
  return Directory(std::make_unique<Directory::Native>(
      Directory::Native{std::move(handle), std::move(final_path)}));
}

Directory Directory::Open(const std::string& path) {
  return OpenNativeDirectory(NativePath(path), false, path);
}

DirectoryIdentity Directory::Identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(native().handle.get(), &info)) {
    ThrowLastError("identifying a directory");
  }
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::optional<DirectoryIdentity> Directory::IdentityOf(const std::string& name) const {
  // No access asked: this looks, and stands in nobody's way.
  const ScopedHandle entry(
      CreateFileW(NativePathIn(PathOf(*this), name).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    ThrowWindowsError(error, name);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // A device such as "NUL" has no identity, and is no file of anyone's.
  if (!GetFileInformationByHandle(entry.get(), &info)) return std::nullopt;
  return DirectoryIdentity{info.dwVolumeSerialNumber,
                           (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

void Directory::SyncEntries(const std::string&) const {
  // Every rename of a replacement is written through to the disk before it
  // returns.
}

std::vector<std::string> Directory::RegularFiles(
    const std::function<bool(std::string_view)>& wanted) const {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry{};
  const ScopedFind listing(FindFirstFileExW((PathOf(*this) + L"\\*").c_str(), FindExInfoBasic,
                                            &entry, FindExSearchNameMatch, nullptr, 0));
  if (!listing.valid()) return names;
  do {
    // A junction or link is none, whatever it leads to.
    constexpr DWORD kNotRegular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((entry.dwFileAttributes & kNotRegular) != 0) continue;
    // A name the ANSI code page cannot hold is none the updater could have
    // made or could name.
    std::string name;
    try {
      name = AnsiFromWide(entry.cFileName);
    } catch (const std::system_error&) {
      continue;
    }
    if (wanted(name)) names.push_back(std::move(name));
  } while (FindNextFileW(listing.get(), &entry));
  return names;
}

std::optional<std::int64_t> Directory::ModifiedSeconds(const std::string& name) const noexcept {
  // File times count 100 ns steps since 1601-01-01 UTC.
  constexpr std::int64_t kStepsPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  try {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(NativePathIn(PathOf(*this), name).c_str(), GetFileExInfoStandard,
                              &data)) {
      return std::nullopt;
    }
    const std::int64_t steps = (std::int64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                               data.ftLastWriteTime.dwLowDateTime;
    return steps / kStepsPerSecond - kSecondsFrom1601To1970;
  } catch (...) {
    return std::nullopt;
  }
}

bool Directory::RemoveFile(const std::string& name) const noexcept {
  try {
    // A file another program holds for a moment (a scanner looking at a
    // fresh temporary file) is waited for, as a replacement is.
    const std::wstring path = NativePathIn(PathOf(*this), name);
    return RetryWhileHeld([&] { return DeleteFileW(path.c_str()) != 0; });
  } catch (...) {
    return false;
  }
}

bool Directory::RemoveFileAtRestart(const std::string& name) const noexcept {
  try {
    return MoveFileExW(NativePathIn(PathOf(*this), name).c_str(), nullptr,
                       MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
  } catch (...) {
    return false;
  }
}

}  // namespace platform
