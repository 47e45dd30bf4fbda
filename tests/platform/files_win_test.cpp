#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/app_dir.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/ini_file.h"
#include "platform/space_reserve.h"
#include "tests/support/windows_files.h"

namespace {

using testing_support::ReadWideFile;
using testing_support::WideFileExists;
using testing_support::WideTempDir;
using testing_support::WriteWideFile;

TEST(GetAppDirWin, IsTheDirectoryOfTheRunningExecutableWithSlashes) {
  EXPECT_EQ(platform::GetExecutableName(), "platform_tests.exe");
  wchar_t module[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  std::wstring expected(module);
  expected.resize(expected.find_last_of(L'\\') + 1);
  std::replace(expected.begin(), expected.end(), L'\\', L'/');

  const std::string dir = platform::GetAppDir();
  EXPECT_EQ(dir, std::string(expected.begin(), expected.end())) << "for an ASCII path";
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir[1], ':');
}

TEST(DirectoryWin, ListsRegularFilesOnlyWithTheirCodePageNames) {
  if (GetACP() != 936) GTEST_SKIP() << "needs the ANSI code page 936 (LC_ALL=zh_CN.UTF-8)";
  WideTempDir dir;
  WriteWideFile(dir.File(L"账本.ini"), "x");
  WriteWideFile(dir.File(L"plain.txt"), "x");
  ASSERT_TRUE(CreateDirectoryW(dir.File(L"folder.txt").c_str(), nullptr));
  // Not a name of code page 936: no name the updater could give.
  WriteWideFile(dir.File(L"\u00e9\u0915.txt"), "x");

  std::vector<std::string> seen;
  auto listed = platform::Directory::Open(dir.dir()).RegularFiles([&](std::string_view name) {
    seen.emplace_back(name);
    return name != "plain.txt";
  });
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, std::vector<std::string>{"\xd5\xcb\xb1\xbe.ini"});
  EXPECT_TRUE(std::find(seen.begin(), seen.end(), "plain.txt") != seen.end());

  const platform::Directory opened = platform::Directory::Open(dir.dir());
  EXPECT_TRUE(opened.RemoveFile("\xd5\xcb\xb1\xbe.ini"));
  EXPECT_FALSE(WideFileExists(dir.File(L"账本.ini")));
  EXPECT_FALSE(opened.RemoveFile("\xd5\xcb\xb1\xbe.ini")) << "already gone";
  EXPECT_FALSE(opened.RemoveFile("folder.txt")) << "a directory";
}

TEST(DirectoryWin, OneDirectoryHasOneIdentityWhateverThePath) {
  WideTempDir dir;
  ASSERT_TRUE(CreateDirectoryW(dir.File(L"a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(dir.File(L"b").c_str(), nullptr));
  const auto a = platform::Directory::Open(dir.dir() + "a").Identity();
  EXPECT_EQ(platform::Directory::Open(dir.dir() + "b/../a/").Identity(), a);
  EXPECT_NE(platform::Directory::Open(dir.dir() + "b").Identity(), a);
  EXPECT_THROW(platform::Directory::Open(dir.dir() + "missing"), std::system_error);
  WriteWideFile(dir.File(L"file"), "x");
  EXPECT_THROW(platform::Directory::Open(dir.dir() + "file"), std::system_error);
}

TEST(FileWin, ReadsAtAnOffsetWhileAnotherHandleWrites) {
  WideTempDir dir;
  WriteWideFile(dir.File(L"data"), "0123456789");
  const platform::File file =
      platform::File::OpenForReading(platform::Directory::Open(dir.dir()), "data");
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(4, buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "456");
  EXPECT_EQ(file.ReadAt(8, buffer, sizeof buffer), 2u);
  EXPECT_EQ(file.ReadAt(10, buffer, sizeof buffer), 0u) << "at the end";
  EXPECT_EQ(file.ReadAt(1'000, buffer, sizeof buffer), 0u) << "beyond the end";
  // Shared for writing and removal: the writer goes on, the name may go.
  WriteWideFile(dir.File(L"data"), "abcdefghijklmnop");
  EXPECT_EQ(file.ReadAt(12, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "mnop");
  EXPECT_TRUE(DeleteFileW(dir.File(L"data").c_str()));
}

TEST(SpaceWin, TellsTheSizeAndFreeSpaceOfTheDisk) {
  WideTempDir dir;
  ULARGE_INTEGER available{};
  ULARGE_INTEGER size{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir.path().c_str(), &available, &size, nullptr));
  const platform::FilesystemSpace space =
      platform::ReadFilesystemSpace(platform::Directory::Open(dir.dir()));
  EXPECT_EQ(space.size, size.QuadPart);
  EXPECT_GT(space.available, 0u);
  EXPECT_LE(space.available, space.size);
}

// The profile code through the W functions: a code page 936 path, reread
// after every change.
TEST(IniFileWin, WritesAndReadsAProfileAtACodePageName) {
  if (GetACP() != 936) GTEST_SKIP() << "needs the ANSI code page 936 (LC_ALL=zh_CN.UTF-8)";
  WideTempDir dir;
  const std::string path = dir.dir() + "\xd5\xcb\xb1\xbe.ini";
  platform::IniFile ini(path);
  EXPECT_TRUE(ini.ReadSections().empty()) << "missing reads as empty";
  ini.WriteString("Files", "\xd5\xcb\xb1\xbe.exe", "2024/5/1");
  EXPECT_EQ(ReadWideFile(dir.File(L"账本.ini")), "[Files]\r\n\xd5\xcb\xb1\xbe.exe=2024/5/1\r\n");
  EXPECT_EQ(ini.ReadString("files", "\xd5\xcb\xb1\xbe.exe"), "2024/5/1");
  WriteWideFile(dir.File(L"账本.ini"), "[Files]\r\nother=1\r\n");
  EXPECT_EQ(ini.ReadString("Files", "other"), "1") << "a change on disk is seen";
  EXPECT_EQ(ini.ReadString("Files", "\xd5\xcb\xb1\xbe.exe"), "");
}

}  // namespace
