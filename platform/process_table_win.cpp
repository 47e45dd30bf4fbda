#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/process_table.h"
#include "platform/scoped_handle_win.h"
#include "platform/wide_text_win.h"

// After <windows.h>, which it builds on.
#include <tlhelp32.h>

namespace platform {
namespace {

// The longest executable text an entry carries: what the classic process
// entry holds, as on POSIX systems.
constexpr std::size_t kExecutableTextLimit = 260;

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> entries;
  const ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return entries;
  PROCESSENTRY32W process{};
  process.dwSize = sizeof process;
  for (BOOL more = Process32FirstW(snapshot.get(), &process); more;
       more = Process32NextW(snapshot.get(), &process)) {
    ProcessEntry entry;
    entry.pid = process.th32ProcessID;
    // The image name is compared with a name in the ANSI code page; a
    // character that code page lacks cannot be part of one, and shows as "?".
    entry.executable = AnsiFromWideOrMarked(process.szExeFile);
    if (entry.executable.size() > kExecutableTextLimit) {
      entry.executable.resize(kExecutableTextLimit);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct HeldProcess::Native {
  ScopedHandle process;
  DWORD id = 0;
};

HeldProcess::HeldProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}
HeldProcess::HeldProcess(HeldProcess&& other) noexcept = default;
HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept = default;
HeldProcess::~HeldProcess() = default;

std::optional<HeldProcess> HeldProcess::Open(ProcessId pid) {
  // 0 is the idle process, and a number beyond a DWORD would be cut to
  // another process's.
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) return std::nullopt;
  auto native = std::make_unique<Native>();
  native->id = static_cast<DWORD>(pid);
  // The right to end it, and to wait for its end.
  native->process = ScopedHandle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, native->id));
  if (!native->process.valid()) return std::nullopt;
  return HeldProcess(std::move(native));
}

namespace {

struct TopLevelWindows {
  DWORD process_id = 0;
  std::vector<HWND> visible;
  std::vector<HWND> all;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM found_windows) {
  auto& found = *reinterpret_cast<TopLevelWindows*>(found_windows);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != found.process_id) return TRUE;
  found.all.push_back(window);
  if (IsWindowVisible(window)) found.visible.push_back(window);
  return TRUE;
}

}  // namespace

bool HeldProcess::AskToClose() {
  // A program closes when its main window is closed; a program that shows
  // no window (kept in the background, or in the notification area) gets
  // the request at its hidden ones.
  TopLevelWindows found;
  found.process_id = native_->id;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
  bool asked = false;
  for (HWND window : found.visible.empty() ? found.all : found.visible) {
    asked = PostMessageW(window, WM_CLOSE, 0, 0) != 0 || asked;
  }
  return asked;
}

bool HeldProcess::Terminate() { return ::TerminateProcess(native_->process.get(), 1) != 0; }

bool HeldProcess::WaitForEnd(std::chrono::milliseconds timeout) {
  const auto milliseconds =
      std::clamp<std::int64_t>(timeout.count(), 0, std::int64_t{INFINITE} - 1);
  return WaitForSingleObject(native_->process.get(), static_cast<DWORD>(milliseconds)) ==
         WAIT_OBJECT_0;
}

}  // namespace platform
