#include <string>
#include <system_error>

#include "platform/app_dir.h"
#include "platform/scoped_handle_win.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// The full path of the running executable, however long.
std::wstring ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) ThrowLastError("Cannot read the program's path");
    // A path that filled the buffer may have been cut short.
    if (length < size) {
      path.resize(length);
      return path;
    }
    if (path.size() > 32768) ThrowLastError("Cannot read the program's path");
    path.resize(path.size() * 2);
  }
}

// "C:\..." or "\\server\share\..." (or "\\?\C:\..."): rooted and on a drive
// or a share, not relative to a current directory.
bool IsAbsolute(std::wstring_view path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
  const bool share = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  return drive || share;
}

}  // namespace

std::string GetAppDir() {
  std::wstring path = ExecutablePath();
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  const auto separator = path.find_last_of(L'\\');
  if (!IsAbsolute(path) || separator == std::wstring::npos) {
    throw std::system_error(
        std::make_error_code(std::errc::invalid_argument),
        "The program's path is not absolute (" + AnsiFromWideOrMarked(path) + ")");
  }
  path.resize(separator + 1);
  // The rest of the updater joins and splits paths at "/"; the file calls
  // turn it back (NativePath).
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  // Every name beneath is in the ANSI code page, so the directory must be
  // as well: a folder whose name it cannot hold is no guess to make.
  return AnsiFromWide(path);
}

std::string GetExecutableName() {
  const std::wstring path = ExecutablePath();
  const auto separator = path.find_last_of(L"\\/");
  return AnsiFromWide(separator == std::wstring::npos ? path : path.substr(separator + 1));
}

}  // namespace platform
