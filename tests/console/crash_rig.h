#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scoped_fd.h"
#include "tests/console/program_runs.h"
#include "tests/support/file_server.h"

namespace testing_support {

// Where a kill found a run of --apply, told by what the run left behind.
enum class KillPhase {
  kBeforeFirstFile,         // the run had replaced no file yet and was writing none
  kInsideTransfer,          // a download's temporary file was there
  kBetweenRenameAndRecord,  // a file the run put in place still waited for its record
  kReplacingRecord,         // update.ini's temporary file was there
  kBetweenFiles,            // after a file's record, before the next download
  kAfterLastFile,           // every file in place and recorded
};
inline constexpr std::size_t kKillPhaseCount = 6;
std::string_view PhaseName(KillPhase phase);

struct CrashFigures {
  unsigned seed = 0;
  int kills = 0;
  std::array<int, kKillPhaseCount> kills_by_phase{};
  // Runs that ended by themselves; each must have left the release complete.
  int completing_runs = 0;
  // Every promise found broken, with the round, the kill and how it was made.
  std::vector<std::string> problems;
};

// The figures as a short table.
std::string Describe(const CrashFigures& figures);

// Kills the real program at random moments of --apply and checks what every
// kill left.
//
// A round lays out an older install (files in the program directory and in
// a subdirectory, one file still missing, the updater's own program, user files whose names look
// like temporary files, a record of older dates), serves a newer release slowly (the files that
// grow also as patches from their old versions) from the test program's loopback address, and runs
// --apply: killed with SIGKILL one or more times, then to its end. After every kill each file holds
// exactly its old or exactly its new bytes, update.ini parses, and no record (Date, and SHA256
// where there is one) is ahead of its file. After the run that ends by itself every file is new,
// every record is written and nothing but the install's own files is in the program directory. The
// release replaces the updater too: after every kill the program at its
// name, old or new, runs.
//
// Kills come after a random delay, or right when the run starts or ends
// writing the manifest copy, a file or update.ini (seen through inotify), so
// that each phase is met often; the phase is then read from the files.
class CrashRig {
 public:
  explicit CrashRig(unsigned seed);
  CrashRig(const CrashRig&) = delete;
  CrashRig& operator=(const CrashRig&) = delete;

  // Makes `kills` kills, in rounds; `progress`, when given, sees the
  // figures after every round.
  CrashFigures Run(int kills, const std::function<void(const CrashFigures&)>& progress = {});

 private:
  struct Snapshot;
  // What a kill waits for: a delay from the start, or the n-th time the run
  // starts or ends writing one of its files.
  enum class Trigger {
    kDelay,
    kManifestFetch,      // the manifest copy's temporary file appears
    kDownloadStart,      // a download's temporary file appears
    kFileInPlace,        // a file is renamed into place
    kRecordReplacement,  // update.ini's temporary file appears
    kRecordInPlace,      // update.ini is renamed into place
  };
  static constexpr int kTriggerCount = 6;

  void LayOutOldInstall() const;
  Snapshot Take() const;
  // Runs --apply until the trigger, kills it, and gives its wait status:
  // an exit status when the run ended before the trigger.
  int RunUntil(Trigger trigger, int occurrence, std::chrono::microseconds delay);
  bool Matches(Trigger trigger, std::uint32_t mask, const std::string& path) const;
  int RunToEnd();
  KillPhase PhaseOf(const Snapshot& before, const Snapshot& after) const;
  void CheckAfterKill(const Snapshot& state, const std::string& where,
                      std::vector<std::string>& problems) const;
  void CheckComplete(const Snapshot& state, const std::string& where,
                     std::vector<std::string>& problems) const;
  bool IsComplete(const Snapshot& state) const;
  // Whether the program at its name, old or new, runs and tells its version.
  void CheckRunnable(const std::string& where, std::vector<std::string>& problems) const;

  struct File {
    std::string name;
    std::optional<std::string> old_bytes;  // none: not installed yet
    std::string new_bytes;
  };

  unsigned seed_;
  std::mt19937 random_;
  std::vector<File> files_;
  std::vector<bool> patched_;  // whether files_[i] is offered as a patch
  std::vector<std::pair<std::string, std::string>> user_files_;
  FileServer server_;
  ProgramDir dir_;
  platform::ScopedFd output_;  // /dev/null, for the runs' lines
  std::chrono::microseconds full_run_{};
};

}  // namespace testing_support
