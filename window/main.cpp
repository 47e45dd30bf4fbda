#include <QApplication>

#include "console/command_line.h"
#include "console/console_run.h"
#include "update/built_in_names.h"
#include "update/dates.h"
#include "update/engine.h"
#include "window/Unit1.h"

namespace {

// The application that is ended before updating. A test build names one of
// its own, so that its runs never end a process the tests did not start.
#ifdef UPDATER_TEST_APPLICATION_IMAGE
constexpr const char* kApplicationImage = UPDATER_TEST_APPLICATION_IMAGE;
#else
constexpr const char* kApplicationImage = update::kApplicationImageName;
#endif

// What both front ends run the engine with: the manifest's address on the
// update server the program is built for, and the regional date settings,
// read once, now, to serve every date the run reads or writes.
update::EngineSettings ProgramSettings() {
  return update::EngineSettings{
      .manifest_url = std::string(UPDATER_SERVER_URL) + update::kManifestPath,
      .dates = update::DateSettings{update::ShortDateFormat::FromSystem()},
      .application_image = kApplicationImage,
  };
}

int RunWindow(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Read once the application is made, as the window's run begins.
  TForm1 Form1(ProgramSettings());
  Form1.show();
  return QApplication::exec();
}

}  // namespace

// Without arguments the update window; with an option a run from the command
// line, which needs no display and so creates no QApplication.
int main(int argc, char* argv[]) {
  const console::Command command = console::ParseCommandLine(argc, argv);
  if (command.action == console::Action::kWindow) return RunWindow(argc, argv);
  return console::RunCommand(command, ProgramSettings());
}
