// The updater replaced by a release, as the real program does it on this
// system: the row named as the program installs a new program beside the
// other files, the new one runs from the next start, and what the update
// left aside goes then.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "console/exit_codes.h"
#include "tests/console/program_runs.h"
#include "tests/support/temp_dir.h"
#include "update/built_in_names.h"
#include "update/record.h"

namespace {

using testing_support::FileServer;
using testing_support::kReleaseDate;
using testing_support::ProgramDir;
using testing_support::ProgramRun;
using testing_support::ReadFileBytes;

constexpr char kUpdatedLine[] = "更新程序已更新，下次启动时生效";

class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateTest()
      : server_(FileServer::Options{.port = testing_support::kLoopbackPort}),
        program_name_(std::filesystem::path(dir_.program()).filename().string()) {
    testing_support::WriteFileBytes(dir_.File("a.txt"), "old a");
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
  EXPECT_TRUE(ReadFileBytes(dir_.program()) == next) << "the new program is in place";
  const std::string record = ReadFileBytes(dir_.File(update::kRecordName));
  EXPECT_NE(record.find("[" + update::RecordKey(program_name_) + "]"), std::string::npos) << record;
  EXPECT_EQ(old_version,
            std::string("moltaro-updater ") + testing_support::kLoopbackVersion + "\n");
  EXPECT_EQ(Version(),
            std::string("moltaro-updater ") + testing_support::kLoopbackVersion + "-next\n");

  // The new program's first run finds nothing newer, and removes the old
  // program where it was left aside.
  const ProgramRun again = dir_.Run({"--check"});
  EXPECT_EQ(testing_support::ExitCode(again), console::kExitOk) << again.out << again.err;
  EXPECT_EQ(testing_support::TreeBelow(dir_.dir().path()),
            (std::set<std::string>{program_name_, "a.txt", update::kRecordName,
                                   update::kManifestCopyName}));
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

}  // namespace
