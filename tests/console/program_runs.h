#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_server.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include "tests/support/child_process.h"
#endif

namespace testing_support {

// The test copy of the program: the real program built with a manifest
// address on a fixed loopback port (kLoopbackPort) and an application image
// name of its own (kLoopbackApplication), so that its runs reach only the
// tests' server and end only the tests' processes. Tests that run it share
// the port and take turns.
inline constexpr char kLoopbackProgram[] = UPDATER_LOOPBACK_PROGRAM;
// The same program with a version of its own (UPDATER_LOOPBACK_VERSION
// followed by "-next"): the updater a release ships to replace it.
inline constexpr char kLoopbackNextProgram[] = UPDATER_LOOPBACK_NEXT_PROGRAM;
inline constexpr char kLoopbackVersion[] = UPDATER_LOOPBACK_VERSION;
inline constexpr int kLoopbackPort = UPDATER_LOOPBACK_PORT;
inline constexpr char kLoopbackApplication[] = UPDATER_LOOPBACK_APPLICATION;

// A date as the test copy reads and writes it, in the short date format of
// the locale it runs in: on POSIX the C locale's (month/day/two-digit year),
// which the tests set; under Wine the zh-CN one the Windows tests run in
// (year/month/day). kRecordedReleaseDate is the same date as the record
// writes it.
#ifdef _WIN32
inline constexpr char kReleaseDate[] = "2024/3/7";
inline constexpr char kRecordedReleaseDate[] = "2024/3/7";
#else
inline constexpr char kReleaseDate[] = "03/07/24";
inline constexpr char kRecordedReleaseDate[] = "03/07/2024";
#endif

struct ProgramRun {
  int status = 0;   // the wait status on POSIX, the exit code on Windows
  std::string out;  // standard output; on a terminal, all that the terminal got
  std::string err;
};

// Runs the program to its end, its standard output and error on pipes.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args);
// The exit code, or -1 when the run ended by a signal.
int ExitCode(const ProgramRun& run);

#ifndef _WIN32
// How the tests start the program: its standard output and error go to
// `out` and `err`, and it runs in the C locale, whose short date format,
// month/day/two-digit year, the tests' manifests and records are written in.
ChildOptions ProgramOptions(int out, int err);

// Runs the program to its end on a pseudo-terminal `columns` wide.
ProgramRun RunOnTerminal(const std::string& path, const std::vector<std::string>& args,
                         int columns);
#endif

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
  // Whether the entry names its SHA256 and Bytes without a patch.
  bool bound = false;
};

// Serves every file at /files/<its index> (a patch at
// /files/<its index>.patch) and a manifest listing them in order at the
// manifest's path.
void Publish(FileServer& server, const std::vector<ReleaseFile>& files);

}  // namespace testing_support
