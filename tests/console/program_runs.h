#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_server.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// The test copy of the program: the real program built with a manifest
// address on a fixed loopback port (kLoopbackPort) and an application image
// name of its own (kLoopbackApplication), so that its runs reach only the
// tests' server and end only the tests' processes. Tests that run it share
// the port and take turns.
inline constexpr char kLoopbackProgram[] = UPDATER_LOOPBACK_PROGRAM;
inline constexpr int kLoopbackPort = UPDATER_LOOPBACK_PORT;
inline constexpr char kLoopbackApplication[] = UPDATER_LOOPBACK_APPLICATION;

// How the tests start the program: its standard output and error go to
// `out` and `err`, and it runs in the C locale, whose short date format,
// month/day/two-digit year, the tests' manifests and records are written in.
ChildOptions ProgramOptions(int out, int err);

struct ProgramRun {
  int status = 0;   // the wait status
  std::string out;  // standard output; on a terminal, all that the terminal got
  std::string err;
};

// Runs the program to its end, its standard output and error on pipes.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args);
// Runs the program to its end on a pseudo-terminal `columns` wide.
ProgramRun RunOnTerminal(const std::string& path, const std::vector<std::string>& args,
                         int columns);
// The exit code, or -1 when the run ended by a signal.
int ExitCode(const ProgramRun& run);

// A program directory with a copy of the test program in it, as the program
// is installed beside the application: its directory is where it works.
class ProgramDir {
 public:
  explicit ProgramDir(const std::string& program = kLoopbackProgram);

  const TempDir& dir() const { return dir_; }
  const std::string& program() const { return program_; }
  std::string File(std::string_view name) const { return dir_.File(name); }
  ProgramRun Run(const std::vector<std::string>& args) const { return RunProgram(program_, args); }

 private:
  TempDir dir_;
  std::string program_;
};

// One file of a release as the update server publishes it.
struct ReleaseFile {
  std::string name;  // the manifest's Name
  std::string date;  // the manifest's Date
  std::string bytes;
  // The bytes of the earlier version a patch is made from; when given, the
  // entry names its SHA256 and Bytes too, and offers the patch.
  std::optional<std::string> patch_base = std::nullopt;
};

// Serves every file at /files/<its index> (a patch at
// /files/<its index>.patch) and a manifest listing them in order at the
// manifest's path.
void Publish(FileServer& server, const std::vector<ReleaseFile>& files);

}  // namespace testing_support
