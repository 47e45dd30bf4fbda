#include "platform/file_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(FileSnapshot, HoldsAFilesBytesAsTheyAreOnDisk) {
  TempDir dir;
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WriteFileBytes(dir.File("base.dll"), bytes);
  std::filesystem::create_directory(dir.File("sub"));
  WriteFileBytes(dir.File("sub/empty.cfg"), "");

  EXPECT_EQ(platform::FileSnapshot(platform::PathBeneath(dir.path(), "base.dll"), 300000), bytes);
  EXPECT_EQ(platform::FileSnapshot(platform::PathBeneath(dir.path(), "sub/empty.cfg"), 0), "");
}

TEST(FileSnapshot, RefusesWhatIsNoRegularFileWithinItsBound) {
  TempDir dir;
  WriteFileBytes(dir.File("base.dll"), std::string(1000, 'b'));
  std::filesystem::create_directory(dir.File("folder"));
  const struct {
    const char* message;
    std::string root;
    const char* name;
    std::int64_t max_bytes;
  } cases[] = {
      {"missing", dir.path(), "gone.dll", 1000},
      {"larger than the bound", dir.path(), "base.dll", 999},
      {"a folder", dir.path(), "folder", 1000},
      {"outside the root", dir.File("folder"), "../base.dll", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_THROW(platform::FileSnapshot(platform::PathBeneath(c.root, c.name), c.max_bytes),
                 std::system_error);
  }
}

}  // namespace
