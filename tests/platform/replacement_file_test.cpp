#include "platform/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "tests/support/child_process.h"
#include "tests/support/file_mode.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::EntriesIn;
using testing_support::FileMode;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(ReplacementFile, CommitPutsTheNewContentInPlaceAndKeepsTheMode) {
  TempDir dir;
  const auto target = dir.File("tool");
  WriteFileBytes(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0755), 0);

  platform::ReplacementFile file(target);
  file.Write(std::string_view("new\0bytes", 9));
  EXPECT_EQ(ReadFileBytes(target), "old") << "the target changes only at Commit";
  file.Commit();

  EXPECT_EQ(ReadFileBytes(target), std::string("new\0bytes", 9));
  EXPECT_EQ(FileMode(target), 0755u);
  EXPECT_EQ(EntriesIn(dir.path()).size(), 1u) << "no temporary file remains";
}

// How many descriptors this process holds open.
std::size_t OpenDescriptors() { return EntriesIn("/proc/self/fd").size(); }

// Files committed with their directory's sync left for later are in place at
// once; the later syncs keep one handle per directory, whatever number of
// files went there, and let them go once synced.
TEST(ReplacementFile, CommitsLeaveOneSyncPerDirectoryForLater) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("sub")));
  const std::string targets[] = {dir.File("a"), dir.File("sub/b"), dir.File("c")};
  for (const std::string& target : targets) WriteFileBytes(target, "old");
  const std::size_t open_before = OpenDescriptors();

  platform::DirectorySyncs later;
  for (const std::string& target : targets) {
    platform::ReplacementFile file(target);
    file.Write("new");
    file.Commit(later);
    EXPECT_EQ(ReadFileBytes(target), "new") << target;
  }
  EXPECT_EQ(EntriesIn(dir.path()), (std::set<std::string>{"a", "c", "sub"}));
  EXPECT_EQ(EntriesIn(dir.File("sub")), std::set<std::string>{"b"});
  EXPECT_FALSE(later.empty());
  EXPECT_EQ(OpenDescriptors(), open_before + 2) << "one handle for each of the two directories";

  later.Sync();
  EXPECT_TRUE(later.empty());
  EXPECT_EQ(OpenDescriptors(), open_before);
}

TEST(ReplacementFile, ANewFileGetsTheUmaskDefault) {
  TempDir dir;
  {
    testing_support::ScopedUmask mask(022);
    platform::ReplacementFile file(dir.File("fresh"));
    file.Write("x");
    file.Commit();
  }
  EXPECT_EQ(FileMode(dir.File("fresh")), 0644u);
}

TEST(ReplacementFile, AbandonedReplacementLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.File("record");
  WriteFileBytes(target, "kept");
  {
    platform::ReplacementFile file(target);
    file.Write("lost");
  }
  EXPECT_EQ(ReadFileBytes(target), "kept");
  EXPECT_EQ(EntriesIn(dir.path()).size(), 1u);
}

TEST(ReplacementFile, RefusesTargetsItCannotReplace) {
  TempDir dir;
  WriteFileBytes(dir.File("plain"), "x");
  std::filesystem::create_directory(dir.File("folder"));
  const struct {
    std::string target;
    const char* why;
  } cases[] = {
      {dir.File("missing/file"), "the directory does not exist"},
      {dir.File("plain/file"), "the directory is a file"},
      {dir.File("folder"), "the target is a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(platform::ReplacementFile{c.target}, std::system_error) << c.why;
  }
  EXPECT_EQ(EntriesIn(dir.path()).size(), 2u);
}

// A FIFO made at the target's place while the content was written is no
// more replaced than one that was there from the start.
TEST(ReplacementFile, ATargetThatBecameAFifoMeanwhileIsNotReplaced) {
  TempDir dir;
  const auto target = dir.File("pipe");
  {
    platform::ReplacementFile file(target);
    file.Write("new");
    ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);

    EXPECT_THROW(file.Commit(), std::system_error);
  }

  struct stat st {};
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(EntriesIn(dir.path()), std::set<std::string>{"pipe"});
}

TEST(ReplacementFile, ADirectoryThatCannotBeSyncedFailsTheCommitBeforeTheTargetChanges) {
  // A directory its user may write and enter but not read cannot be opened to
  // sync the rename; that must fail while the target is still the old file.
  // Root reads every directory, so the writer runs as another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  const auto program = dir.File("program");
  ASSERT_TRUE(std::filesystem::create_directory(program));
  const auto target = program + "/update.ini";
  WriteFileBytes(target, "old");
  ASSERT_EQ(chown(program.c_str(), testing_support::kNobody, testing_support::kNobody), 0);
  ASSERT_EQ(chown(target.c_str(), testing_support::kNobody, testing_support::kNobody), 0);
  ASSERT_EQ(chmod(program.c_str(), 0300), 0);

  const int status = testing_support::RunInChild([&target] {
    if (!testing_support::BecomeUser(testing_support::kNobody)) return 2;
    try {
      platform::ReplacementFile file(target);
      file.Write("new");
      file.Commit();
    } catch (const std::system_error&) {
      return 0;
    }
    return 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the commit should fail: " << testing_support::DescribeWaitStatus(status);
  EXPECT_EQ(ReadFileBytes(target), "old");
  EXPECT_EQ(EntriesIn(program), (std::set<std::string>{"update.ini"}));
}

}  // namespace
