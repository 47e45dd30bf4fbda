// The updater replaced by a release, as the real program does it on this
// system: the row named as the program installs a new program beside the
// other files, the new one runs from the next start, and what the update
// left aside goes then.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "console/exit_codes.h"
#include "tests/console/program_runs.h"
#include "tests/support/temp_dir.h"
#include "update/built_in_names.h"
#include "update/record.h"

#ifdef _WIN32
#include "platform/wide_text_win.h"
#include "tests/support/windows_files.h"
#endif

namespace {

using testing_support::FileServer;
using testing_support::kReleaseDate;
using testing_support::ProgramDir;
using testing_support::ProgramRun;
using testing_support::ReadFileBytes;

constexpr char kUpdatedLine[] = "更新程序已更新，下次启动时生效";

class SelfUpdateTest : public ::testing::Test {
 protected:
  explicit SelfUpdateTest(FileServer::Options options = {})
      : server_(OnTheLoopbackPort(options)),
        program_name_(std::filesystem::path(dir_.program()).filename().string()) {
    testing_support::WriteFileBytes(dir_.File("a.txt"), "old a");
  }

  static FileServer::Options OnTheLoopbackPort(FileServer::Options options) {
    options.port = testing_support::kLoopbackPort;
    return options;
  }

  // The new program runs, finds nothing newer at its first run and removes
  // the old program where it was left aside.
  void ExpectTheNewProgramAndNothingAside() const {
    EXPECT_EQ(Version(),
              std::string("moltaro-updater ") + testing_support::kLoopbackVersion + "-next\n");
    const ProgramRun again = dir_.Run({"--check"});
    EXPECT_EQ(testing_support::ExitCode(again), console::kExitOk) << again.out << again.err;
    EXPECT_EQ(testing_support::TreeBelow(dir_.dir().path()),
              (std::set<std::string>{program_name_, "a.txt", update::kRecordName,
                                     update::kManifestCopyName}));
  }

  std::string Version() const {
    const ProgramRun run = dir_.Run({"--version"});
    EXPECT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.err;
    return run.out;
  }

  FileServer server_;
  ProgramDir dir_;
  const std::string program_name_;
};

TEST_F(SelfUpdateTest, AReleaseReplacesTheUpdaterAndAnotherFileAndTheNewOneRunsNextTime) {
  const std::string next = ReadFileBytes(testing_support::kLoopbackNextProgram);
  testing_support::Publish(
      server_, {{.name = program_name_, .date = kReleaseDate, .bytes = next, .bound = true},
                {.name = "a.txt", .date = kReleaseDate, .bytes = "new a"}});
  const std::string old_version = Version();

  const ProgramRun run = dir_.Run({"--apply"});
  ASSERT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.out << run.err;

  EXPECT_NE(run.out.find(kUpdatedLine), std::string::npos) << run.out;
  EXPECT_EQ(ReadFileBytes(dir_.File("a.txt")), "new a");
#ifdef _WIN32
  // The running image could only be renamed: the old program waits aside.
  const std::set<std::string> left = testing_support::TreeBelow(dir_.dir().path());
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [this](const std::string& name) {
                            return name.starts_with(program_name_ + ".moltaro-updater-");
                          }),
            1)
      << "in the program directory after the update";
#endif
  EXPECT_TRUE(ReadFileBytes(dir_.program()) == next) << "the new program is in place";
  const std::string record = ReadFileBytes(dir_.File(update::kRecordName));
  EXPECT_NE(record.find("[" + update::RecordKey(program_name_) + "]"), std::string::npos) << record;
  EXPECT_EQ(old_version,
            std::string("moltaro-updater ") + testing_support::kLoopbackVersion + "\n");
  ExpectTheNewProgramAndNothingAside();
}

// The program's own row must bind its body by SHA256 and Bytes, even where
// the build trusts no key: a row without them fails, and the program stays.
TEST_F(SelfUpdateTest, AnUnboundProgramRowIsRefused) {
  const std::string old_program = ReadFileBytes(dir_.program());
  testing_support::Publish(server_,
                           {{.name = program_name_,
                             .date = kReleaseDate,
                             .bytes = ReadFileBytes(testing_support::kLoopbackNextProgram)},
                            {.name = "a.txt", .date = kReleaseDate, .bytes = "new a"}});

  const ProgramRun run = dir_.Run({"--apply"});
  EXPECT_EQ(testing_support::ExitCode(run), console::kExitSomeFailed) << run.out << run.err;

  EXPECT_NE(run.out.find("失败\t" + program_name_), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kUpdatedLine), std::string::npos) << run.out;
  EXPECT_TRUE(ReadFileBytes(dir_.program()) == old_program);
  EXPECT_EQ(ReadFileBytes(dir_.File("a.txt")), "new a");
}

// What an earlier update of the program left beside it (the old program
// renamed aside, or the new one's temporary file of a killed run) goes at
// the next start, and the user's files stay.
TEST_F(SelfUpdateTest, WhatAnEarlierUpdateLeftAsideIsRemovedAtStart) {
  const std::string aside = program_name_ + ".moltaro-updater-Ab12Cd.part";
  const std::string users = program_name_ + ".bak";
  for (const std::string& name : {aside, users}) {
    testing_support::WriteFileBytes(dir_.File(name), "x");
  }
  testing_support::Publish(server_, {});

  const ProgramRun run = dir_.Run({"--check"});
  EXPECT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.out << run.err;

  EXPECT_EQ(testing_support::TreeBelow(dir_.dir().path()),
            (std::set<std::string>{program_name_, "a.txt", users, update::kManifestCopyName}));
}

#ifdef _WIN32
// The server sends the new program slowly, so that kills meet its transfer,
// its check and its renames.
class SlowSelfUpdateTest : public SelfUpdateTest {
 protected:
  SlowSelfUpdateTest()
      : SelfUpdateTest({.piece = 256 * 1024, .pause = std::chrono::milliseconds(20)}) {}
};

// Killed at moments spread over its run (TerminateProcess), --apply leaves
// at the program's name the old program or the new one, whole, and it runs;
// the run after the kills completes the update, and the next start removes
// whatever the killed runs left aside.
TEST_F(SlowSelfUpdateTest, KilledDuringTheUpdateTheProgramAtItsNameAlwaysRuns) {
  const std::string old_program = ReadFileBytes(dir_.program());
  const std::string next = ReadFileBytes(testing_support::kLoopbackNextProgram);
  testing_support::Publish(
      server_, {{.name = program_name_, .date = kReleaseDate, .bytes = next, .bound = true}});
  const std::wstring program = platform::WideFromAnsi(dir_.program());
  std::mt19937 random(std::random_device{}());

  for (int kill = 0; kill < 8; ++kill) {
    const auto delay =
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 3000)(random));
    {
      const testing_support::ChildProcess run(program, L"--apply");
      std::this_thread::sleep_for(delay);
    }  // ended here, unless it ended by itself
    const std::string at_name = ReadFileBytes(dir_.program());
    EXPECT_TRUE(at_name == old_program || at_name == next)
        << "after " << delay.count() << " ms: " << at_name.size() << " bytes";
    const std::string version = Version();
    EXPECT_TRUE(version.starts_with("moltaro-updater ")) << delay.count() << " ms: " << version;
    if (at_name == next) {
      // Installed and maybe recorded: the next kill starts over.
      testing_support::WriteFileBytes(dir_.program(), old_program);
      std::filesystem::remove(dir_.File(update::kRecordName));
    }
  }

  const ProgramRun run = dir_.Run({"--apply"});
  ASSERT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.out << run.err;
  ExpectTheNewProgramAndNothingAside();
}
#endif

}  // namespace
