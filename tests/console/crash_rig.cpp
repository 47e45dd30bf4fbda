#include "tests/console/crash_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/digest.h"
#include "platform/ini_file.h"
#include "tests/support/child_process.h"
#include "tests/support/hex.h"
#include "tests/support/sha256_of.h"
#include "tests/support/temp_dir.h"
#include "update/built_in_names.h"
#include "update/manifest_keys.h"
#include "update/record.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr char kOldDate[] = "01/05/23";
constexpr char kNewDate[] = "03/07/24";
// The record writes years with four digits.
constexpr char kRecordedNewDate[] = "03/07/2024";
constexpr char kProgramName[] = "moltaro-updater";
constexpr char kDataDir[] = "data";

// About 5 MiB/s: a whole run takes some tenths of a second, most of it in
// transfers, and the larger files take tens of milliseconds each.
constexpr std::size_t kPiece = 16 * 1024;
constexpr auto kPause = milliseconds(3);
// A run that goes on longer than this is stuck.
constexpr auto kLongestRun = std::chrono::seconds(60);

std::string RandomBytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Creations and arrivals by rename in the program directory and its data
// directory, through inotify.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& root) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (!fd_.valid()) throw std::system_error(errno, std::generic_category(), "inotify_init1");
    Add(root, "");
    Add(root + "/" + kDataDir, std::string(kDataDir) + "/");
  }

  // Waits up to `timeout` for events and hands each to `seen` with its path
  // relative to the program directory.
  void Poll(milliseconds timeout,
            const std::function<void(std::uint32_t mask, const std::string& path)>& seen) {
    pollfd ready{fd_.get(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t got = read(fd_.get(), buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) seen(event->mask, prefixes_[event->wd] + event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  void Add(const std::string& directory, std::string prefix) {
    const int wd = inotify_add_watch(fd_.get(), directory.c_str(), IN_CREATE | IN_MOVED_TO);
    if (wd < 0) throw std::system_error(errno, std::generic_category(), directory);
    prefixes_[wd] = std::move(prefix);
  }

  platform::ScopedFd fd_;
  std::map<int, std::string> prefixes_;
};

std::string_view TriggerName(int trigger) {
  static constexpr std::string_view kNames[] = {
      "after a delay",
      "when the manifest fetch starts",
      "when a download starts",
      "when a file is put in place",
      "when update.ini's replacement starts",
      "when update.ini is put in place",
  };
  return kNames[trigger];
}

}  // namespace

std::string_view PhaseName(KillPhase phase) {
  switch (phase) {
    case KillPhase::kBeforeFirstFile:
      return "before the first file";
    case KillPhase::kInsideTransfer:
      return "inside a transfer";
    case KillPhase::kBetweenRenameAndRecord:
      return "between a rename and its record write";
    case KillPhase::kReplacingRecord:
      return "while update.ini is being replaced";
    case KillPhase::kBetweenFiles:
      return "between files";
    case KillPhase::kAfterLastFile:
      return "after the last file";
  }
  return "?";
}

std::string Describe(const CrashFigures& figures) {
  std::string text = "seed " + std::to_string(figures.seed) + ": " + std::to_string(figures.kills) +
                     " kills, " + std::to_string(figures.completing_runs) + " runs to the end, " +
                     std::to_string(figures.problems.size()) + " problems\n";
  for (std::size_t phase = 0; phase < kKillPhaseCount; ++phase) {
    std::string name(PhaseName(static_cast<KillPhase>(phase)));
    name.resize(40, ' ');
    text += "  " + name + std::to_string(figures.kills_by_phase[phase]) + "\n";
  }
  return text;
}

// What the program directory holds at one moment.
struct CrashRig::Snapshot {
  struct Entry {
    bool exists = false;
    ino_t inode = 0;
    std::string bytes;
  };
  std::vector<Entry> files;         // in the order of files_
  std::vector<std::string> dates;   // each file's record Date
  std::vector<std::string> hashes;  // each file's record SHA256, where there is one
  Entry record;
  std::set<std::string> sections;
  std::vector<Entry> user_files;
  // Paths that are none of the install's own: what a run left behind.
  std::set<std::string> strays;
};

CrashRig::CrashRig(unsigned seed)
    : seed_(seed),
      random_(seed),
      server_(FileServer::Options{.port = kLoopbackPort, .piece = kPiece, .pause = kPause}),
      output_(open("/dev/null", O_WRONLY | O_CLOEXEC)) {
  if (!output_.valid()) throw std::system_error(errno, std::generic_category(), "/dev/null");
  const auto file = [this](std::string name, std::optional<std::size_t> old_size,
                           std::size_t new_size) {
    File made{std::move(name), std::nullopt, RandomBytes(random_, new_size)};
    if (old_size) {
      made.old_bytes = RandomBytes(random_, *old_size);
      // A new version that keeps most of the old one, as a release does,
      // so that its patch is small and its transfer short.
      if (new_size > *old_size)
        made.new_bytes.replace(0, *old_size / 2, *made.old_bytes, 0, *old_size / 2);
    }
    files_.push_back(std::move(made));
  };
  // Small and large, in the program directory and below it, one new file
  // and one that becomes empty.
  file("kelvane.dll", 48 * 1024, 384 * 1024);
  file("readme.txt", 200, 300);
  file("data/rates.csv", 1024, 3 * 1024);
  file("data/archive.bin", std::nullopt, 256 * 1024);
  file("help.chm", 96 * 1024, 160 * 1024);
  file("empty.cfg", 10, 0);
  file("lang.dat", 5 * 1024, 6 * 1024);
  // The updater itself: the release ships the copy that tells a version of
  // its own, as a patch from the installed one.
  files_.push_back(
      {kProgramName, ReadFileBytes(kLoopbackProgram), ReadFileBytes(kLoopbackNextProgram)});
  // Files of the user's that only look like temporary files.
  user_files_ = {{"kelvane.dll.moltaro-updater-notes.part", "the user's notes"},
                 {"readme.txt.Ab12Cd.part", "a browser's partial download"},
                 {"data/rates.csv.moltaro-updater-Ab12Cd.part.keep", "kept"}};

  std::vector<ReleaseFile> release;
  // The files that grow come as patches from their old versions, which the
  // install holds: a kill may also meet a patch being decoded.
  for (const File& f : files_) {
    release.push_back({f.name, kNewDate, f.new_bytes});
    patched_.push_back(f.old_bytes &&
                       (f.new_bytes.size() > f.old_bytes->size() || f.name == kProgramName));
    if (patched_.back()) release.back().patch_base = f.old_bytes;
  }
  Publish(server_, release);
}

void CrashRig::LayOutOldInstall() const {
  const fs::path root = dir_.dir().path();
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    if (entry.path().filename() != kProgramName) fs::remove_all(entry.path());
  }
  fs::create_directory(root / kDataDir);
  std::string record;
  for (const File& f : files_) {
    if (!f.old_bytes) continue;
    WriteFileBytes(dir_.File(f.name), *f.old_bytes);
    record += "[" + update::RecordKey(f.name) + "]\r\nDate=" + kOldDate + "\r\n";
  }
  WriteFileBytes(dir_.File(update::kRecordName), record);
  for (const auto& [name, bytes] : user_files_) WriteFileBytes(dir_.File(name), bytes);
}

CrashRig::Snapshot CrashRig::Take() const {
  const auto entry = [](const std::string& path) {
    Snapshot::Entry e;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return e;
    e.exists = true;
    e.inode = info.st_ino;
    e.bytes = ReadFileBytes(path);
    return e;
  };
  Snapshot state;
  std::set<std::string> own = {kProgramName, kDataDir, update::kRecordName,
                               update::kManifestCopyName};
  const platform::IniFile record(dir_.File(update::kRecordName));
  for (const File& f : files_) {
    state.files.push_back(entry(dir_.File(f.name)));
    const std::string key = update::RecordKey(f.name);
    state.dates.push_back(record.ReadString(key, update::kDateKey));
    state.hashes.push_back(record.ReadString(key, "SHA256"));
    own.insert(f.name);
  }
  state.record = entry(dir_.File(update::kRecordName));
  for (const std::string& section : record.ReadSections()) state.sections.insert(section);
  for (const auto& [name, bytes] : user_files_) {
    state.user_files.push_back(entry(dir_.File(name)));
    own.insert(name);
  }
  for (const std::string& path : TreeBelow(dir_.dir().path())) {
    if (own.count(path) == 0) state.strays.insert(path);
  }
  return state;
}

bool CrashRig::IsComplete(const Snapshot& state) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!state.files[i].exists || state.files[i].bytes != files_[i].new_bytes) return false;
    if (state.dates[i] != kRecordedNewDate) return false;
  }
  return true;
}

KillPhase CrashRig::PhaseOf(const Snapshot& before, const Snapshot& after) const {
  std::vector<std::string> left;
  std::set_difference(after.strays.begin(), after.strays.end(), before.strays.begin(),
                      before.strays.end(), std::back_inserter(left));
  const auto left_beside = [&left](const std::string& name) {
    return std::any_of(left.begin(), left.end(),
                       [&name](const std::string& path) { return StartsWith(path, name + "."); });
  };
  if (left_beside(update::kRecordName)) return KillPhase::kReplacingRecord;
  for (const File& f : files_) {
    if (left_beside(f.name)) return KillPhase::kInsideTransfer;
  }
  bool replaced_any = false;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // A rename puts a new inode in the name.
    const bool replaced = after.files[i].exists != before.files[i].exists ||
                          after.files[i].inode != before.files[i].inode;
    if (!replaced) continue;
    replaced_any = true;
    if (after.dates[i] != kRecordedNewDate) return KillPhase::kBetweenRenameAndRecord;
  }
  if (IsComplete(after)) return KillPhase::kAfterLastFile;
  if (!replaced_any && after.record.inode == before.record.inode) {
    return KillPhase::kBeforeFirstFile;
  }
  return KillPhase::kBetweenFiles;
}

void CrashRig::CheckAfterKill(const Snapshot& state, const std::string& where,
                              std::vector<std::string>& problems) const {
  const auto problem = [&](const std::string& what) { problems.push_back(where + ": " + what); };
  if (!state.record.exists) problem("update.ini is gone");
  for (const std::string& section : state.sections) {
    const bool known = std::any_of(files_.begin(), files_.end(), [&section](const File& f) {
      return update::RecordKey(f.name) == section;
    });
    if (!known) problem("update.ini has a section [" + section + "] it never had");
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const File& f = files_[i];
    const Snapshot::Entry& now = state.files[i];
    const bool is_new = now.exists && now.bytes == f.new_bytes;
    const bool is_old = f.old_bytes ? now.exists && now.bytes == *f.old_bytes : !now.exists;
    if (!is_new && !is_old) {
      problem(f.name + " holds neither its old nor its new bytes (" +
              std::to_string(now.bytes.size()) + " bytes)");
    }
    const std::string old_date = f.old_bytes ? kOldDate : "";
    const std::string& date = state.dates[i];
    if (date != old_date && date != kRecordedNewDate) {
      problem("the record of " + f.name + " reads '" + date + "'");
    }
    if (date == kRecordedNewDate && !is_new)
      problem("the record of " + f.name + " is ahead of its file");
    if (const std::string& hash = state.hashes[i]; !hash.empty()) {
      try {
        if (FromHex<32>(hash) != testing_support::Sha256Of(now.bytes)) {
          problem("the SHA256 recorded for " + f.name + " is not that of its file");
        }
      } catch (const std::invalid_argument&) {
        problem("the SHA256 recorded for " + f.name + " is no hex digest: '" + hash + "'");
      }
    }
  }
  for (std::size_t i = 0; i < user_files_.size(); ++i) {
    if (!state.user_files[i].exists || state.user_files[i].bytes != user_files_[i].second) {
      problem("the user's file " + user_files_[i].first + " was changed or removed");
    }
  }
}

void CrashRig::CheckComplete(const Snapshot& state, const std::string& where,
                             std::vector<std::string>& problems) const {
  CheckAfterKill(state, where, problems);
  const auto problem = [&](const std::string& what) { problems.push_back(where + ": " + what); };
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (state.files[i].bytes != files_[i].new_bytes || !state.files[i].exists) {
      problem(files_[i].name + " is not the new file");
    }
    if (state.dates[i] != kRecordedNewDate)
      problem("the record of " + files_[i].name + " is not new");
  }
  for (const std::string& stray : state.strays) {
    problem(stray + " was left in the program directory");
  }
}

void CrashRig::CheckRunnable(const std::string& where, std::vector<std::string>& problems) const {
  const ProgramRun run = RunProgram(dir_.program(), {"--version"});
  const std::string version = std::string("moltaro-updater ") + kLoopbackVersion;
  if (ExitCode(run) != 0 || (run.out != version + "\n" && run.out != version + "-next\n")) {
    problems.push_back(where + ": the program at its name does not run: " + run.out + run.err);
  }
}

int CrashRig::RunUntil(Trigger trigger, int occurrence, microseconds delay) {
  DirectoryWatch watch(dir_.dir().path());
  ChildProcess run = ChildProcess::Start(dir_.program(), {"--apply"},
                                         ProgramOptions(output_.get(), output_.get()));
  if (trigger == Trigger::kDelay) {
    std::this_thread::sleep_for(delay);
    return run.Kill();
  }
  int seen = 0;
  const auto give_up = Clock::now() + kLongestRun;
  while (Clock::now() < give_up) {
    if (const std::optional<int> status = run.TryWait()) return *status;
    bool fire = false;
    watch.Poll(milliseconds(5), [&](std::uint32_t mask, const std::string& path) {
      if (Matches(trigger, mask, path) && ++seen == occurrence) fire = true;
    });
    if (fire) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      return run.Kill();
    }
  }
  return run.Kill();
}

bool CrashRig::Matches(Trigger trigger, std::uint32_t mask, const std::string& path) const {
  const bool created = (mask & IN_CREATE) != 0;
  const bool renamed = (mask & IN_MOVED_TO) != 0;
  const auto temporary_of = [&path](const std::string& name) {
    return StartsWith(path, name + ".");
  };
  switch (trigger) {
    case Trigger::kManifestFetch:
      return created && temporary_of(update::kManifestCopyName);
    case Trigger::kDownloadStart:
      return created && std::any_of(files_.begin(), files_.end(),
                                    [&](const File& f) { return temporary_of(f.name); });
    case Trigger::kFileInPlace:
      return renamed && std::any_of(files_.begin(), files_.end(),
                                    [&](const File& f) { return path == f.name; });
    case Trigger::kRecordReplacement:
      return created && temporary_of(update::kRecordName);
    case Trigger::kRecordInPlace:
      return renamed && path == update::kRecordName;
    case Trigger::kDelay:
      break;
  }
  return false;
}

int CrashRig::RunToEnd() {
  ChildProcess run = ChildProcess::Start(dir_.program(), {"--apply"},
                                         ProgramOptions(output_.get(), output_.get()));
  const auto give_up = Clock::now() + kLongestRun;
  while (Clock::now() < give_up) {
    if (const std::optional<int> status = run.TryWait()) return *status;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return run.Kill();
}

CrashFigures CrashRig::Run(int kills, const std::function<void(const CrashFigures&)>& progress) {
  CrashFigures figures;
  figures.seed = seed_;
  const auto ended_well = [&figures](int status, const std::string& where) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    figures.problems.push_back(where + ": the run " + DescribeWaitStatus(status));
  };

  // A first round untouched: it times a whole run, which bounds the delays.
  LayOutOldInstall();
  const auto started = Clock::now();
  ended_well(RunToEnd(), "a whole run");
  full_run_ = std::chrono::duration_cast<microseconds>(Clock::now() - started);
  ++figures.completing_runs;
  CheckComplete(Take(), "a whole run", figures.problems);
  // Untouched, a file offered as a patch travels as its patch alone.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::string path = "/files/" + std::to_string(i);
    if (server_.Requests(path + ".patch") == 1 && server_.Requests(path) == 0) continue;
    if (server_.Requests(path + ".patch") == 0 && server_.Requests(path) == 1 && !patched_[i]) {
      continue;
    }
    figures.problems.push_back("a whole run: " + files_[i].name + " did not come the cheapest way");
  }

  for (int round = 1; figures.kills < kills; ++round) {
    LayOutOldInstall();
    bool ended_by_itself = false;
    for (int run = 1; !ended_by_itself; ++run) {
      const Snapshot before = Take();
      int remaining = 0;
      for (std::size_t i = 0; i < files_.size(); ++i) {
        if (before.dates[i] != kRecordedNewDate) ++remaining;
      }
      const auto trigger = static_cast<Trigger>(random_() % kTriggerCount);
      const int occurrence =
          trigger == Trigger::kManifestFetch
              ? 1
              : std::uniform_int_distribution<int>(1, std::max(remaining, 1))(random_);
      microseconds delay{0};
      if (trigger == Trigger::kDelay) {
        delay = microseconds(std::uniform_int_distribution<long>(0, full_run_.count())(random_));
      } else if (trigger == Trigger::kDownloadStart || trigger == Trigger::kManifestFetch) {
        // Into the transfer, or through it.
        delay = microseconds(std::uniform_int_distribution<long>(0, 40'000)(random_));
      }
      std::string where = "seed " + std::to_string(seed_) + ", round " + std::to_string(round) +
                          ", run " + std::to_string(run) + ", killed " +
                          std::string(TriggerName(static_cast<int>(trigger)));
      if (trigger != Trigger::kDelay) where += " (#" + std::to_string(occurrence) + ")";

      const int status = RunUntil(trigger, occurrence, delay);
      const Snapshot after = Take();
      if (!KilledBy(status, SIGKILL)) {
        // It ended before the kill came: a completing run.
        ended_by_itself = true;
        ++figures.completing_runs;
        ended_well(status, where);
        CheckComplete(after, where + ", ended by itself", figures.problems);
        break;
      }
      const KillPhase phase = PhaseOf(before, after);
      ++figures.kills;
      ++figures.kills_by_phase[static_cast<std::size_t>(phase)];
      CheckAfterKill(after, where + ", " + std::string(PhaseName(phase)), figures.problems);
      CheckRunnable(where, figures.problems);
      // Mostly a further killed run, now and then one to the end.
      if (IsComplete(after) || figures.kills >= kills || run >= 5 || random_() % 3 == 0) break;
    }
    if (!ended_by_itself) {
      const std::string where = "seed " + std::to_string(seed_) + ", round " +
                                std::to_string(round) + ", the run to the end";
      ended_well(RunToEnd(), where);
      ++figures.completing_runs;
      CheckComplete(Take(), where, figures.problems);
    }
    if (progress) progress(figures);
  }
  return figures;
}

}  // namespace testing_support
