#include <QApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

#include "console/command_line.h"
#include "console/console_run.h"
#include "window/Unit1.h"
#include "window/program_settings.h"

namespace {

// Qt ends the program when it finds no display to open the window on, with a
// message that suggests reinstalling. What helps instead is the command-line
// mode, which needs none: say so, and end with a failure status rather than
// the abort that Qt's fatal message leads to.
void SayTheWindowNeedsADisplay(QtMsgType type, const QMessageLogContext&, const QString& message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type != QtFatalMsg) return;
  std::fputs(
      "moltaro-updater: the update window needs a display; without one, run "
      "moltaro-updater --check or --apply\n",
      stderr);
  std::_Exit(EXIT_FAILURE);
}

int RunWindow(int argc, char* argv[]) {
  // Only while the application connects to the display: a fatal message later
  // is not about the display.
  const QtMessageHandler qt_handler = qInstallMessageHandler(SayTheWindowNeedsADisplay);
  QApplication application(argc, argv);
  qInstallMessageHandler(qt_handler);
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
