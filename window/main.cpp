#include <QApplication>

#include "console/command_line.h"
#include "console/console_run.h"
#include "window/Unit1.h"
#include "window/program_settings.h"

namespace {

int RunWindow(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Read once the application is made, as the window's run begins.
  TForm1 Form1(window::ProgramSettings());
  Form1.show();
  return QApplication::exec();
}

}  // namespace

// Without arguments the update window; with an option a run from the command
// line, which needs no display and so creates no QApplication.
int main(int argc, char* argv[]) {
  const console::Command command = console::ParseCommandLine(argc, argv);
  if (command.action == console::Action::kWindow) return RunWindow(argc, argv);
  return console::RunCommand(command, window::ProgramSettings(), window::kProgramVersion);
}
