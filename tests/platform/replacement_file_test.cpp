#include "platform/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::EntriesIn;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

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
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_EQ(EntriesIn(dir.path()).size(), 1u) << "no temporary file remains";
}

TEST(ReplacementFile, ANewFileGetsTheUmaskDefault) {
  TempDir dir;
  const mode_t old_mask = umask(022);
  {
    platform::ReplacementFile file(dir.File("fresh"));
    file.Write("x");
    file.Commit();
  }
  umask(old_mask);
  EXPECT_EQ(ModeOf(dir.File("fresh")), 0644u);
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

}  // namespace
