#include "platform/path_beneath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::PathBeneath;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The errno a lookup failed with, or 0 when the opened directory is the one
// at `expected` (the same identity).
template <typename Open>
int Outcome(Open open, const std::string& expected) {
  try {
    const platform::DirectoryIdentity opened = open().Identity();
    if (expected.empty()) return -1;
    return opened == platform::Directory::Open(expected).Identity() ? 0 : -2;
  } catch (const std::system_error& error) {
    return error.code().value();
  }
}

// A program directory beside a directory outside it, with symbolic links
// that stay inside and links that lead out.
TEST(PathBeneathTest, DirectoryPartsStayBeneathTheRoot) {
#ifdef _WIN32
  GTEST_SKIP() << "the table expects POSIX symbolic links and the errno values of a Linux "
                  "lookup; Wine cannot make a directory reparse point to test against";
#else
  TempDir outer;
  const std::string root = outer.File("app");
  const std::string outside = outer.File("outside");
  fs::create_directories(root + "/real/deeper");
  fs::create_directory(outside);
  fs::create_directory_symlink("../outside", root + "/out");
  fs::create_directory_symlink(outside, root + "/abs_out");
  fs::create_directory_symlink("real", root + "/in");
  fs::create_directory_symlink(root + "/real", root + "/abs_in");
  WriteFileBytes(root + "/file", "x");

  const struct {
    const char* name;
    std::string lands_in;  // the directory that holds the last part
    int kernel;            // errno of the kernel's lookup, 0 when it lands
    int walk;              // errno of the walk, to which a link is no directory
  } cases[] = {
      {"x.bin", root, 0, 0},
      {"real/x.bin", root + "/real", 0, 0},
      {"real/./deeper//x.bin", root + "/real/deeper", 0, 0},
      {"out/x.bin", "", EXDEV, ENOTDIR},
      {"abs_out/x.bin", "", EXDEV, ENOTDIR},
      {"real/../out/x.bin", "", EXDEV, EXDEV},
      {"in/deeper/x.bin", root + "/real/deeper", 0, ENOTDIR},
      {"real/../x.bin", root, 0, EXDEV},
      // An absolute target is refused even when it points inside.
      {"abs_in/x.bin", "", EXDEV, ENOTDIR},
      {"file/x.bin", "", ENOTDIR, ENOTDIR},
      {"missing/x.bin", "", ENOENT, ENOENT},
  };
  for (const auto& c : cases) {
    const PathBeneath path(root + "/", c.name);
    EXPECT_EQ(Outcome([&] { return platform::OpenParentBeneath(path).directory; }, c.lands_in),
              c.kernel)
        << c.name;
    if (c.kernel == 0) {
      EXPECT_EQ(platform::OpenParentBeneath(path).leaf, "x.bin") << c.name;
    }

    const std::string directory = fs::path(c.name).parent_path().string();
    const platform::Directory root_directory = platform::Directory::Open(root);
    EXPECT_EQ(Outcome([&] { return platform::OpenDirectoryByWalk(root_directory, directory); },
                      c.lands_in),
              c.walk)
        << c.name;
  }
#endif
}

TEST(PathBeneathTest, AFullPathIsItsDirectoryAndItsLastPart) {
  const struct {
    const char* path;
    const char* root;
    const char* name;
  } cases[] = {
      {"/opt/app/tmp.ini", "/opt/app", "tmp.ini"},
      {"/tmp.ini", "/", "tmp.ini"},
      {"tmp.ini", ".", "tmp.ini"},
      {"/opt/app/", "/opt/app", ""},
      {"C:/update.ini", "C:/", "update.ini"},  // not "C:", the drive's current directory
      {"C:/app/update.ini", "C:/app", "update.ini"},
  };
  for (const auto& c : cases) {
    const PathBeneath path(std::string(c.path));
    EXPECT_EQ(path.root, c.root) << c.path;
    EXPECT_EQ(path.name, c.name) << c.path;
  }
  EXPECT_EQ(PathBeneath("/opt/app/", "sub/f").Text(), "/opt/app/sub/f");
  EXPECT_EQ(PathBeneath("/opt/app", "f").Text(), "/opt/app/f");
}

}  // namespace
