// Running the test copy of the program on Windows: a child process whose
// standard output and error are pipes that the test drains, as a command
// line that redirects them does.
#include "tests/console/program_runs.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/handle_io_win.h"
#include "platform/scoped_handle_win.h"

namespace testing_support {
namespace {

[[noreturn]] void ThrowLastError(const std::string& what) {
  throw std::runtime_error(what + " failed (error " + std::to_string(GetLastError()) + ")");
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

// One argument as the C runtime's command-line parsing gives it back:
// quoted, with the backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// A pipe whose writing end the child inherits.
struct ChildPipe {
  ChildPipe() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_handle = nullptr;
    HANDLE write_handle = nullptr;
    if (!CreatePipe(&read_handle, &write_handle, &inherited, 0)) ThrowLastError("CreatePipe");
    read_end.Reset(read_handle);
    write_end.Reset(write_handle);
    SetHandleInformation(read_handle, HANDLE_FLAG_INHERIT, 0);
  }
  platform::ScopedHandle read_end;
  platform::ScopedHandle write_end;
};

// Moves what the pipe holds now into `into`, without waiting for more.
void TakeAvailable(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    std::string piece(available, '\0');
    const auto got = platform::ReadAll(pipe, piece.data(), piece.size());
    if (!got || *got == 0) return;
    into.append(piece, 0, *got);
  }
}

}  // namespace

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args) {
  ChildPipe out;
  ChildPipe err;
  std::wstring command_line = Quoted(Wide(path));
  for (const std::string& arg : args) command_line += L" " + Quoted(Wide(arg));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.write_end.get();
  startup.hStdError = err.write_end.get();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started)) {
    ThrowLastError("CreateProcessW " + path);
  }
  const platform::ScopedHandle process(started.hProcess);
  const platform::ScopedHandle thread(started.hThread);
  out.write_end.Reset();
  err.write_end.Reset();

  // The pipes are read until the program has ended, not until their other
  // ends close: a process the program starts in turn (Wine's desktop
  // process, say) may hold them open long after.
  ProgramRun run;
  for (bool ended = false; !ended;) {
    ended = WaitForSingleObject(process.get(), 10) == WAIT_OBJECT_0;
    TakeAvailable(out.read_end.get(), run.out);
    TakeAvailable(err.read_end.get(), run.err);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  run.status = static_cast<int>(code);
  return run;
}

int ExitCode(const ProgramRun& run) { return run.status; }

ProgramDir::ProgramDir(const std::string& program) : program_(dir_.File("moltaro-updater.exe")) {
  std::filesystem::copy_file(program, program_);
}

}  // namespace testing_support
