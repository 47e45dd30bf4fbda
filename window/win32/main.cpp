// The program's entry on Windows. A GUI-subsystem program: without options
// it shows the update window and starts no console; with --check or --apply
// it runs the terminal front end on the console of the command line that
// started it, or on the handles that command line redirected.
#include <windows.h>

#include <cstring>
#include <exception>
#include <string>

#include "console/command_line.h"
#include "console/console_run.h"
#include "console/exit_codes.h"
#include "platform/terminal.h"
#include "update/window_texts.h"
#include "window/program_settings.h"
#include "window/win32/Unit1.h"
#include "window/win32/shown_text.h"
#include "window/win32/write_access.h"

namespace {

bool HasHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A GUI program gets no console of its own. Output that the command line
// redirected already has its handle; otherwise the program writes to the
// console of the command line that started it, when there is one. The
// console's output handle stays open as the standard handle for the rest of
// the run, as a console program's does.
void ReachParentConsole() {
  const bool has_output = HasHandle(STD_OUTPUT_HANDLE);
  const bool has_errors = HasHandle(STD_ERROR_HANDLE);
  if (has_output && has_errors) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  if (!has_output) SetStdHandle(STD_OUTPUT_HANDLE, console);
  if (!has_errors) SetStdHandle(STD_ERROR_HANDLE, console);
}

// The only argument of the instance that this program starts with
// administrator rights; a user's command line never carries it.
constexpr char kRestartedElevated[] = "--restarted-elevated";

// Whether the program may update its directory as this user, found as
// CanReplaceFilesIn finds it.
bool MayUpdate(const std::wstring& directory) {
#ifdef UPDATER_TEST_APPLICATION_IMAGE
  // The tests' copy only: Wine runs programs as a user who may write
  // everywhere, so the tests stand in for a directory that only an
  // administrator may change with this variable.
  if (GetEnvironmentVariableW(L"MOLTARO_TEST_READ_ONLY_PROGRAM_DIRECTORY", nullptr, 0) > 0) {
    return false;
  }
#endif
  return CanReplaceFilesIn(directory);
}

// Why the program cannot update its directory: the directory, and that
// administrator rights are needed.
std::string NeedsAdministratorText(std::wstring directory) {
  if (directory.ends_with(L'\\')) directory.pop_back();
  std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, directory.data(),
                                                                static_cast<int>(directory.size()),
                                                                nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, directory.data(), static_cast<int>(directory.size()), utf8.data(),
                      static_cast<int>(utf8.size()), nullptr, nullptr);
  return "无法写入程序目录 " + utf8 + "，升级需要管理员权限。";
}

// The window, once this user may update the program directory. Where they
// may not, the first instance starts itself again with administrator rights
// and ends; the one it started (elevated), or a first one the user refused
// that to, says why in a box and ends without ending the application. The
// marker argument keeps it to one restart.
int RunWindow(bool restarted_elevated) {
  const std::wstring directory = ProgramDirectory();
  if (!MayUpdate(directory)) {
    if (!restarted_elevated && RestartElevated(directory, ShownText(kRestartedElevated))) {
      return 0;
    }
    MessageBoxW(nullptr, ShownText(NeedsAdministratorText(directory)).c_str(),
                ShownText(update::kInformationCaption).c_str(), MB_OK);
    return 1;
  }
  TForm1 Form1(window::ProgramSettings());
  Form1.Show();
  return Form1.Run();
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool restarted_elevated = argc == 2 && std::strcmp(argv[1], kRestartedElevated) == 0;
  const console::Command command =
      restarted_elevated ? console::Command{} : console::ParseCommandLine(argc, argv);
  if (command.action != console::Action::kWindow) {
    ReachParentConsole();
    // The command line never asks for administrator rights: it says why it
    // cannot go on, before it ends the application.
    const bool updates =
        command.action == console::Action::kCheck || command.action == console::Action::kApply;
    if (const std::wstring directory = ProgramDirectory(); updates && !MayUpdate(directory)) {
      platform::TerminalOutput::StandardError().Write(NeedsAdministratorText(directory) + "\n");
      return console::kExitCheckFailed;
    }
    return console::RunCommand(command, window::ProgramSettings(), window::kProgramVersion);
  }
  try {
    return RunWindow(restarted_elevated);
  } catch (const std::exception& failure) {
    // Before or after the window's own loop, no handler shows it: say it here.
    MessageBoxW(nullptr, ShownText(failure.what()).c_str(), L"moltaro-updater",
                MB_OK | MB_ICONERROR);
    return 1;
  }
}
