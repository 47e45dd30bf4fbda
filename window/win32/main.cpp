// The program's entry on Windows. A GUI-subsystem program: without options
// it shows the update window and starts no console; with --check or --apply
// it runs the terminal front end on the console of the command line that
// started it, or on the handles that command line redirected.
#include <windows.h>

#include <exception>

#include "console/command_line.h"
#include "console/console_run.h"
#include "window/program_settings.h"
#include "window/win32/Unit1.h"
#include "window/win32/shown_text.h"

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

int RunWindow() {
  TForm1 Form1(window::ProgramSettings());
  Form1.Show();
  return Form1.Run();
}

}  // namespace

int main(int argc, char* argv[]) {
  const console::Command command = console::ParseCommandLine(argc, argv);
  if (command.action != console::Action::kWindow) {
    ReachParentConsole();
    return console::RunCommand(command, window::ProgramSettings(), window::kProgramVersion);
  }
  try {
    return RunWindow();
  } catch (const std::exception& failure) {
    // Before or after the window's own loop, no handler shows it: say it here.
    MessageBoxW(nullptr, ShownText(failure.what()).c_str(), L"moltaro-updater",
                MB_OK | MB_ICONERROR);
    return 1;
  }
}
