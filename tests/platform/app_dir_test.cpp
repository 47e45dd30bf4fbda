/*
 * Checks how the program directory and executable name come from a symbolic link to the executable
 * on a system with /proc: the directory keeps its trailing slash, the name is what follows it, and
 * a link that yields no absolute path throws.
 */
#include "platform/app_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(GetAppDir, IsTheDirectoryOfTheRunningExecutable) {
  const std::string dir = platform::GetAppDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_EQ(dir.back(), '/');
  // Joined with the GNU short invocation name, the directory must reach the very file that
  // /proc/self/exe names.
  EXPECT_TRUE(fs::equivalent(dir + program_invocation_short_name, "/proc/self/exe")) << dir;
}

TEST(AppDirFromLink, TakesTheDirectoryPartOfWhatTheLinkNames) {
  TempDir links;
  const struct {
    const char* target;
    const char* dir;
    const char* name;
  } cases[] = {
      {"/opt/moltaro/updater", "/opt/moltaro/", "updater"},
      {"/updater", "/", "updater"},
      // The kernel's mark on an executable whose file was replaced or
      // removed while it runs.
      {"/opt/moltaro/updater (deleted)", "/opt/moltaro/", "updater"},
      {"/opt/账本 程序/updater 2", "/opt/账本 程序/", "updater 2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a link name of its own (exe0, exe1, ...), because create_symlink fails on an
    // existing name; the targets need not exist.
    const std::string link = links.File("exe" + std::to_string(n++));
    fs::create_symlink(c.target, link);
    EXPECT_EQ(platform::AppDirFromLink(link), c.dir) << c.target;
    EXPECT_EQ(platform::ExecutableNameFromLink(link), c.name) << c.target;
  }
  EXPECT_EQ(platform::GetExecutableName(), program_invocation_short_name);
}

// With no program directory there is nothing to name files by: no fallback
// such as the working directory, but an error.
TEST(AppDirFromLink, ALinkThatGivesNoAbsolutePathThrows) {
  TempDir links;
  WriteFileBytes(links.File("plain-file"), "not a link");
  // Targets without a leading slash count as relative, whether a bare name or a path below a
  // directory, and must throw just as a non-link does.
  fs::create_symlink("updater", links.File("relative"));
  fs::create_symlink("bin/updater", links.File("relative-below"));
  const struct {
    std::string link;
    int error;
  } cases[] = {
      {links.File("missing"), ENOENT},
      {links.File("plain-file"), EINVAL},
      {links.File("relative"), EINVAL},
      {links.File("relative-below"), EINVAL},
  };
  for (const auto& c : cases) {
    // A case that returns instead of throwing is reported with the directory it gave; an exception
    // of another type escapes and fails the test.
    try {
      const std::string dir = platform::AppDirFromLink(c.link);
      ADD_FAILURE() << c.link << " gave " << dir;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error) << c.link;
      EXPECT_NE(std::string(error.what()).find(c.link), std::string::npos) << error.what();
    }
  }
}

}  // namespace
