#include "window/win32/write_access.h"

#include <windows.h>

// After <windows.h>, which it builds on.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/replacement_name.h"

std::wstring ProgramDirectory() {
  std::vector<wchar_t> path(MAX_PATH);
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    if (length < path.size()) {
      std::wstring text(path.data(), length);
      return text.substr(0, text.find_last_of(L'\\') + 1);
    }
    path.resize(path.size() * 2);
  }
}

namespace {

bool MakeFile(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

bool CanReplaceFilesIn(const std::wstring& directory) {
  // Named by this process, so that two updaters never share a probe, and
  // in the pattern of the updater's temporary files, so that what a run
  // killed half-way leaves the leftover sweep of the next pass removes.
  char unique[8];
  std::snprintf(unique, sizeof unique, "%06lu",
                static_cast<unsigned long>(GetCurrentProcessId() % 1000000));
  const auto probe_path = [&](std::string_view name) {
    const std::string file = platform::ReplacementName(name, unique);
    return directory + std::wstring(file.begin(), file.end());  // ASCII
  };
  const std::wstring probe = probe_path("moltaro-updater-write-check");
  const std::wstring replacement = probe_path("moltaro-updater-write-check.new");
  const bool made = MakeFile(probe) && MakeFile(replacement);
  const bool replaced =
      made && MoveFileExW(replacement.c_str(), probe.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  DeleteFileW(replacement.c_str());
  const bool removed = DeleteFileW(probe.c_str()) != 0;
  return replaced && removed;
}

bool RestartElevated(const std::wstring& directory, const std::wstring& argument) {
  std::vector<wchar_t> program(32768);
  if (GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())) == 0) {
    return false;
  }
  SHELLEXECUTEINFOW start{};
  start.cbSize = sizeof start;
  // Returns once the program started, or the user refused; no box of the
  // shell's own when it fails.
  start.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  start.lpVerb = L"runas";
  start.lpFile = program.data();
  start.lpParameters = argument.c_str();
  start.lpDirectory = directory.c_str();
  start.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&start) != 0;
}
