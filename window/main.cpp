#include <QApplication>

#include "console/command_line.h"
#include "console/console_run.h"
#include "update/built_in_names.h"
#include "update/dates.h"
#include "window/Unit1.h"

namespace {

// The manifest's address on the update server the program is built for.
const std::string kManifestUrl = std::string(UPDATER_SERVER_URL) + update::kManifestPath;

// The application that is ended before updating. A test build names one of
// its own, so that its runs never end a process the tests did not start.
#ifdef UPDATER_TEST_APPLICATION_IMAGE
constexpr const char* kApplicationImage = UPDATER_TEST_APPLICATION_IMAGE;
#else
constexpr const char* kApplicationImage = update::kApplicationImageName;
#endif

int RunWindow(int argc, char* argv[]) {
  QApplication application(argc, argv);

  // The regional date settings are read once, now, and serve every date the
  // run reads or writes.
  update::DateSettings dates{update::ShortDateFormat::FromSystem()};

  TForm1 Form1(std::move(dates), kManifestUrl, {}, kApplicationImage);
  Form1.show();
  return QApplication::exec();
}

}  // namespace

// Without arguments the update window; with an option a run from the command
// line, which needs no display and so creates no QApplication.
int main(int argc, char* argv[]) {
  const console::Command command = console::ParseCommandLine(argc, argv);
  if (command.action == console::Action::kWindow) return RunWindow(argc, argv);
  return console::RunCommand(command, {kManifestUrl, kApplicationImage});
}
