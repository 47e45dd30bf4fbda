#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "platform/digest.h"
#include "platform/directory.h"
#include "platform/replacement_file.h"
#include "platform/replacement_name.h"
#include "platform/trailing_sha256.h"
#include "tests/support/windows_files.h"

namespace {

using testing_support::ChildProcess;
using testing_support::CopyHolderProgram;
using testing_support::ReadWideFile;
using testing_support::WideFileExists;
using testing_support::WideTempDir;
using testing_support::WriteWideFile;

// "账本.ini" and the directory "乗" in code page 936: the second byte of
// "乗" is the byte of "\", which must not split the name.
constexpr char kLedger936[] = "\xd5\xcb\xb1\xbe.ini";
constexpr char kFolder936[] = "\x81\x5c";

bool CodePageIs936() { return GetACP() == 936; }

std::vector<std::string> LeftoversIn(const std::string& directory) {
  return platform::Directory::Open(directory).RegularFiles(platform::IsReplacementName);
}

void Replace(const platform::PathBeneath& target, const std::string& bytes) {
  platform::ReplacementFile file(target);
  file.Write(bytes);
  file.Commit();
}

TEST(ReplacementFileWin, ReplacesAFileNamedInCodePage936) {
  if (!CodePageIs936()) GTEST_SKIP() << "needs the ANSI code page 936 (LC_ALL=zh_CN.UTF-8)";
  WideTempDir dir;
  ASSERT_TRUE(CreateDirectoryW(dir.File(L"乗").c_str(), nullptr));
  const std::wstring ledger = dir.File(L"乗\\账本.ini");
  WriteWideFile(ledger, "old");

  Replace({dir.dir(), std::string(kFolder936) + "/" + kLedger936}, "new bytes");
  EXPECT_EQ(ReadWideFile(ledger), "new bytes");
  // A new file, in the directory the name means.
  Replace({dir.dir(), std::string(kFolder936) + "\\" + kLedger936 + ".bak"}, "second");
  EXPECT_EQ(ReadWideFile(dir.File(L"乗\\账本.ini.bak")), "second");
  EXPECT_TRUE(LeftoversIn(dir.dir() + kFolder936).empty());
}

TEST(ReplacementFileWin, ANameTheCodePageDoesNotHoldIsRefused) {
  if (!CodePageIs936()) GTEST_SKIP() << "needs the ANSI code page 936 (LC_ALL=zh_CN.UTF-8)";
  WideTempDir dir;
  // A lead byte without its second byte is no text in code page 936.
  EXPECT_THROW(Replace({dir.dir(), "bad\xd5"}, "x"), std::system_error);
  EXPECT_TRUE(LeftoversIn(dir.dir()).empty());
}

// The application still running with the file open: the row fails, the
// file keeps every old byte, and no temporary file stays behind.
TEST(ReplacementFileWin, AFileHeldOpenByAnotherProcessKeepsItsOldBytes) {
  WideTempDir dir;
  const std::wstring target = dir.File(L"ledger.dat");
  WriteWideFile(target, "old bytes");
  const std::wstring holder = dir.File(L"holder.exe");
  CopyHolderProgram(holder);
  ChildProcess application(holder, L"\"" + target + L"\"");
  for (int wait = 0; wait < 1000 && !WideFileExists(target + L".held"); ++wait) Sleep(10);
  ASSERT_TRUE(WideFileExists(target + L".held")) << "the holder did not open the file";

  try {
    Replace({dir.dir(), "ledger.dat"}, std::string(100'000, 'n'));
    FAIL() << "replaced a file held open";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("ledger.dat"), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadWideFile(target), "old bytes");
  EXPECT_TRUE(LeftoversIn(dir.dir()).empty());
}

TEST(ReplacementFileWin, RefusesWhatIsNoRegularFile) {
  WideTempDir dir;
  ASSERT_TRUE(CreateDirectoryW(dir.File(L"sub").c_str(), nullptr));
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"sub", "a directory"},
      {"sub/", "a name ending in a separator"},
      {"sub/.", "a name ending in \".\""},
      {"sub\\..", "a name ending in \"..\""},
      {"NUL", "a device"},
      {"../escape", "a name leaving the root"},
      {"missing/file", "a directory that is not there"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(Replace({dir.dir(), c.name}, "x"), std::system_error) << c.why;
  }
  EXPECT_TRUE(LeftoversIn(dir.dir()).empty());
  EXPECT_TRUE(LeftoversIn(dir.dir() + "sub").empty());
}

// A junction or symbolic link below the program directory could lead the
// write anywhere; the walk does not follow it.
TEST(ReplacementFileWin, RefusesALinkInThePath) {
  WideTempDir dir;
  WideTempDir elsewhere;
  if (!CreateSymbolicLinkW(
          dir.File(L"link").c_str(), elsewhere.path().c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "cannot make a directory link here (error " << GetLastError() << ")";
  }
  EXPECT_THROW(Replace({dir.dir(), "link/file"}, "x"), std::system_error);
  EXPECT_FALSE(WideFileExists(elsewhere.File(L"file")));
}

TEST(ReplacementFileWin, AnUncommittedReplacementLeavesNothing) {
  WideTempDir dir;
  WriteWideFile(dir.File(L"a.txt"), "old");
  {
    platform::ReplacementFile file({dir.dir(), "a.txt"});
    file.Write("never");
    EXPECT_EQ(LeftoversIn(dir.dir()).size(), 1u);
  }
  EXPECT_TRUE(LeftoversIn(dir.dir()).empty());
  EXPECT_EQ(ReadWideFile(dir.File(L"a.txt")), "old");
}

// A download is hashed from its temporary file while it is written, and the
// reading handle stands neither in the way of the writes nor of the rename.
TEST(ReplacementFileWin, IsReadBackWhileWrittenAndStillPutInPlace) {
  WideTempDir dir;
  WriteWideFile(dir.File(L"kelvane.dll"), "old");
  const std::string body(3 * platform::TrailingSha256::kReadBytes + 17, 'b');
  platform::ReplacementFile file({dir.dir(), "kelvane.dll"});
  platform::TrailingSha256 hash(file.directory(), file.temporary_name());
  for (std::size_t at = 0; at < body.size(); at += 100'000) {
    const std::string_view piece = std::string_view(body).substr(at, 100'000);
    file.Write(piece);
    hash.Written(static_cast<std::int64_t>(at + piece.size()));
  }
  EXPECT_EQ(hash.Finish(), platform::Sha256Of(body));
  file.Commit();
  EXPECT_EQ(ReadWideFile(dir.File(L"kelvane.dll")), body);
}

}  // namespace
