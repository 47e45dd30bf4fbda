#include <string>
#include <system_error>
#include <utility>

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

// The running executable's path, "\\" between its parts, and where its file
// name begins. Throws when the path is not absolute.
std::pair<std::wstring, std::size_t> SplitExecutablePath() {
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
  return {std::move(path), separator + 1};
}

}  // namespace

std::string GetAppDir() {
  auto [path, name_at] = SplitExecutablePath();
  path.resize(name_at);
  // The rest of the updater joins and splits paths at "/"; the file calls
  // turn it back (NativePath).
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  // Every name beneath is in the ANSI code page, so the directory must be
  // as well: a folder whose name it cannot hold is no guess to make.
  return AnsiFromWide(path);
}

// In the ANSI code page, as the manifest names the files beside it.
std::string GetExecutableName() {
  const auto [path, name_at] = SplitExecutablePath();
  return AnsiFromWide(std::wstring_view(path).substr(name_at));
}

}  // namespace platform
