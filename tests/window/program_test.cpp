// The real program (its test copy) on a virtual X server: it ends the
// running application before its window comes up as the update window,
// centred, at its size, and Alt+F4 ends it.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace {

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and gives its standard output; *status gets its exit
// status.
std::string Capture(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// An X server of our own, on a display number it picks, reachable only
// through its local socket. Gone with the object.
class VirtualDisplay {
 public:
  // Xvfb writes its display number to its standard output once it accepts
  // clients.
  VirtualDisplay()
      : xvfb_(testing_support::ChildProcess::Start(
            "Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-br", "-nolisten", "tcp"},
            {.read_output = true, .discard_errors = true})) {
    const std::string number = xvfb_.ReadLine();
    if (!number.empty()) name_ = ":" + number;
  }
  // Ended with SIGTERM, on which the server removes its lock file and socket.
  ~VirtualDisplay() { xvfb_.EndWithSigterm(); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":<n>", or empty when the server did not come up.
  const std::string& name() const { return name_; }

 private:
  testing_support::ChildProcess xvfb_;
  std::string name_;
};

std::map<std::string, int> ShellValues(const std::string& text) {
  std::map<std::string, int> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
    }
  }
  return values;
}

TEST(ProgramTest, ComesUpAsTheUpdateWindowAndEndsOnAltF4) {
  for (const char* tool : {"Xvfb", "xdotool", "import", "convert"}) {
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // The test copy of the program ends the processes of an application name
  // of its own: the one started here, never the application's or another
  // job's.
  testing_support::TempDir application_dir;
  const std::string application_image = application_dir.File(UPDATER_TEST_APPLICATION);
  testing_support::CopyExecutable("/bin/sleep", application_image);
  auto application = testing_support::ChildProcess::Start(application_image, {"3600"});

  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

  // A UTF-8 locale whatever the caller's: under the POSIX one the caption
  // would go to the X server as Latin-1 and could not be read back.
  const std::string utf8 = "C.UTF-8";
  const std::string on_display = "LC_ALL=" + utf8 + " DISPLAY=" + display.name() + " ";
  testing_support::ChildEnvironment environment = testing_support::ChildEnvironment::Inherited();
  environment.Set("DISPLAY", display.name()).Set("QT_QPA_PLATFORM", "xcb").Set("LC_ALL", utf8);
  // Under the leak checker, pass over what the desktop bus library keeps.
  environment.Set("LSAN_OPTIONS",
                  environment.Get("LSAN_OPTIONS") + ":suppressions=" UPDATER_LSAN_SUPPRESSIONS);
  auto program =
      testing_support::ChildProcess::Start(UPDATER_PROGRAM_PATH, {}, {.environment = environment});

  int status = 0;
  // Found by its process, not its caption, which is checked below: Qt's
  // hidden group-leader window is the program's as well, but never mapped.
  const std::string found =
      Capture(on_display + "timeout 60 xdotool search --sync --onlyvisible --pid " +
                  std::to_string(program.pid()),
              &status);
  ASSERT_EQ(status, 0) << "no window of the updater came up";
  const std::string window = found.substr(0, found.find('\n'));
  // Asked to close (sleep ends on it), it was gone before the window came up.
  const std::optional<int> application_status = application.TryWait();
  ASSERT_TRUE(application_status.has_value()) << "the application was not stopped";
  EXPECT_TRUE(testing_support::KilledBy(*application_status, SIGTERM))
      << testing_support::DescribeWaitStatus(*application_status);

  EXPECT_EQ(Capture(on_display + "xdotool getwindowname " + window, &status),
            "Moltaro软件--在线升级。\n");
  auto geometry =
      ShellValues(Capture(on_display + "xdotool getwindowgeometry --shell " + window, &status));
  EXPECT_EQ(geometry["WIDTH"], 485);
  EXPECT_EQ(geometry["HEIGHT"], 347);
  // The virtual screen is 1024 x 768; a centred window starts at whole pixels.
  const int centred_x = (1024 - 485) / 2;
  const int centred_y = (768 - 347) / 2;
  EXPECT_NEAR(geometry["X"], centred_x, 1) << "centred across";
  EXPECT_NEAR(geometry["Y"], centred_y, 1) << "centred down";

  // The screen shows the light dialog on the black root window. The window
  // may be mapped a moment before it is painted, so look again until it is.
  testing_support::TempDir dir;
  const std::string shot = dir.File("screen.png");
  const auto mean = [&](const std::string& crop) {
    return std::atof(
        Capture("convert " + shot + " -crop " + crop + " +repage -format '%[fx:mean]' info:",
                &status)
            .c_str());
  };
  const std::string take_shot = on_display + "import -window root " + shot;
  double window_mean = 0;
  for (int attempt = 0; attempt < 100 && window_mean <= 0.5; ++attempt) {
    Capture(take_shot, &status);
    ASSERT_EQ(status, 0) << "no screenshot";
    window_mean = mean("485x347+269+210");
  }
  EXPECT_GT(window_mean, 0.5) << "the window is painted";
  EXPECT_LT(mean("200x100+0+0"), 0.1) << "outside it, the root window";

  Capture(on_display + "xdotool windowfocus --sync " + window + " key alt+F4", &status);
  ASSERT_EQ(status, 0);
  const int ended = program.Wait();
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0)
      << testing_support::DescribeWaitStatus(ended);
}

// Without a display the window cannot come up; the program says what to do
// instead, and ends with a failure status rather than Qt's abort.
TEST(UpdaterProgram, WithoutADisplayTheWindowPointsToTheCommandLine) {
  int status = 0;
  const std::string said =
      Capture("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " UPDATER_PROGRAM_PATH " 2>&1",
              &status);
  EXPECT_EQ(status, EXIT_FAILURE) << said;
  EXPECT_NE(said.find("the update window needs a display; without one, run moltaro-updater "
                      "--check or --apply"),
            std::string::npos)
      << said;
}

}  // namespace
