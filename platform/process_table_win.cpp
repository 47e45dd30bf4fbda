#include <cstdint>
#include <limits>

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

bool TerminateProcess(ProcessId pid) {
  // 0 is the idle process, and a number beyond a DWORD would be cut to
  // another process's.
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) return false;
  const ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  return process.valid() && ::TerminateProcess(process.get(), 1) != 0;
}

}  // namespace platform
