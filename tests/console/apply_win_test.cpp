// --apply of the Windows program, run as a user's command line runs it,
// output redirected: against a server on loopback and a program directory
// of an older install, with the application running.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "console/exit_codes.h"
#include "tests/console/program_runs.h"
#include "tests/support/environment.h"
#include "tests/support/windows_files.h"

namespace {

using testing_support::FileServer;
using testing_support::kRecordedReleaseDate;
using testing_support::kReleaseDate;
using testing_support::ProgramDir;
using testing_support::ProgramRun;

std::wstring WideAscii(const std::string& text) { return {text.begin(), text.end()}; }

class ApplyTest : public ::testing::Test {
 protected:
  ApplyTest() : server_(FileServer::Options{.port = testing_support::kLoopbackPort}) {
    std::filesystem::create_directory(dir_.File("data"));
    testing_support::WriteFileBytes(dir_.File("a.txt"), "old a");
    testing_support::WriteFileBytes(dir_.File("data/b.bin"), "old b");
    testing_support::WriteFileBytes(dir_.File("update.ini"), kOldRecord);
  }

  static constexpr char kOldRecord[] =
      "[a_txt]\r\nDate=2023/1/5\r\n[data/b_bin]\r\nDate=2023/1/5\r\n";

  FileServer server_;
  ProgramDir dir_;
};

TEST_F(ApplyTest, EndsTheApplicationThenUpdatesTheFilesAndTheRecord) {
  testing_support::Publish(server_, {{"a.txt", kReleaseDate, "new a"},
                                     {"data/b.bin", kReleaseDate, std::string(300000, 'b')}});
  testing_support::WideTempDir running;
  const std::wstring application = running.File(WideAscii(testing_support::kLoopbackApplication));
  // A process that only shares the first part of the name stays.
  const std::wstring bystander = application + L".bak";
  testing_support::CopyHolderProgram(application);
  testing_support::CopyHolderProgram(bystander);
  const testing_support::ChildProcess application_run(application, L"");
  const testing_support::ChildProcess bystander_run(bystander, L"");

  const ProgramRun run = dir_.Run({"--apply"});
  ASSERT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.out << run.err;

  EXPECT_EQ(WaitForSingleObject(application_run.handle(), 10'000), WAIT_OBJECT_0)
      << "the application was ended";
  EXPECT_EQ(WaitForSingleObject(bystander_run.handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("a.txt")), "new a");
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("data/b.bin")), std::string(300000, 'b'));
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("update.ini")),
            std::string("[a_txt]\r\nDate=") + kRecordedReleaseDate +
                "\r\n[data/b_bin]\r\nDate=" + kRecordedReleaseDate + "\r\n");
  // Redirected: the lines as on Linux, byte for byte, and no bars.
  EXPECT_EQ(run.out,
            "检测升级文件...\n分析升级文件...\n正在下载升级文件...\n下载中\ta.txt\n完成\ta."
            "txt\n下载中\tdata/b.bin\n"
            "完成\tdata/b.bin\n升级已完成\n就绪...\n");
  EXPECT_EQ(run.err, "");
}

// The application, running from the program directory, is asked to close
// (WM_CLOSE to its window): one that takes a moment to save its work is
// waited for, one that takes no notice is ended once its time is up; either
// way --apply goes on only once it is gone, and then replaces its image,
// which Windows keeps in use while the process runs.
TEST_F(ApplyTest, TheApplicationIsAskedToCloseAndGoneBeforeItsImageIsReplaced) {
  const struct {
    const wchar_t* what;
    const wchar_t* mode;
    DWORD exit_code;  // 1: ended by TerminateProcess
    bool saved;
  } cases[] = {{L"saves, taking a moment, when asked", L"save", 0, true},
               {L"takes no notice of the request", L"ignore", 1, false}};
  const std::wstring dir = std::filesystem::path(dir_.dir().path()).wstring();
  const std::wstring image = dir + L"\\" + WideAscii(testing_support::kLoopbackApplication);
  const std::wstring ledger = dir + L"\\ledger.dat";
  const std::wstring ready = dir + L"\\ready";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what);
    testing_support::CopyClosingApplication(image);
    std::wstring arguments = L"\"" + ready + L"\" " + c.mode;
    if (c.saved) arguments += L" \"" + ledger + L"\" 1000";
    const testing_support::ChildProcess application(image, arguments);
    while (!testing_support::WideFileExists(ready)) {
      if (WaitForSingleObject(application.handle(), 50) == WAIT_OBJECT_0) {
        GTEST_SKIP() << "the stand-in could not make its window (no display for Wine)";
      }
    }
    testing_support::Publish(server_, {{testing_support::kLoopbackApplication, kReleaseDate,
                                        c.saved ? "new image, saved" : "new image, ignored"}});

    const ProgramRun run = dir_.Run({"--apply"});
    ASSERT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.out << run.err;

    ASSERT_EQ(WaitForSingleObject(application.handle(), 0), WAIT_OBJECT_0)
        << "the application still runs";
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(application.handle(), &code));
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(testing_support::WideFileExists(ledger), c.saved);
    EXPECT_EQ(testing_support::ReadWideFile(image),
              c.saved ? "new image, saved" : "new image, ignored");
    DeleteFileW(ready.c_str());
    DeleteFileW(ledger.c_str());
    DeleteFileW(image.c_str());
    DeleteFileW((dir + L"\\update.ini").c_str());  // so that the next case is newer again
  }
}

// A program directory this user cannot write (as under "Program Files"):
// the command line asks for no administrator rights; --check and --apply
// say why and end with status 1, before anything is written and without
// ending the application. (The test copy stands in for such a directory with
// MOLTARO_TEST_READ_ONLY_PROGRAM_DIRECTORY: Wine lets every user write.)
TEST_F(ApplyTest, InADirectoryOnlyAnAdministratorMayChangeTheCommandLineSaysSoAndEnds) {
  testing_support::Publish(server_, {{"a.txt", kReleaseDate, "new a"}});
  testing_support::WideTempDir running;
  const std::wstring application = running.File(WideAscii(testing_support::kLoopbackApplication));
  testing_support::CopyHolderProgram(application);
  const testing_support::ChildProcess application_run(application, L"");
  const std::set<std::string> before = testing_support::TreeBelow(dir_.dir().path());
  {
    testing_support::ScopedEnvironment read_only;
    read_only.Set("MOLTARO_TEST_READ_ONLY_PROGRAM_DIRECTORY", "1");
    for (const char* option : {"--check", "--apply"}) {
      const ProgramRun run = dir_.Run({option});
      EXPECT_EQ(testing_support::ExitCode(run), console::kExitCheckFailed) << option << run.out;
      EXPECT_NE(run.err.find("，升级需要管理员权限。\n"), std::string::npos) << option << run.err;
      EXPECT_NE(run.err.find("无法写入程序目录 "), std::string::npos) << option << run.err;
      EXPECT_EQ(run.out, "") << option;
    }
  }
  EXPECT_EQ(testing_support::TreeBelow(dir_.dir().path()), before) << "something was written";
  EXPECT_EQ(WaitForSingleObject(application_run.handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the application was ended";
}

// A name in the system's code page (936 in the zh-CN locale the tests run
// in) names the file the application knows, and its record section.
TEST_F(ApplyTest, ANameInTheCodePageArrivesUnderThatName) {
  const std::string name = "\xca\xfd\xbe\xdd.txt";  // "数据.txt" in code page 936
  testing_support::Publish(server_, {{name, kReleaseDate, "new data"}});

  const ProgramRun run = dir_.Run({"--apply"});
  ASSERT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.out << run.err;

  EXPECT_EQ(testing_support::ReadWideFile(std::filesystem::path(dir_.dir().path()).wstring() +
                                          L"\\数据.txt"),
            "new data");
  EXPECT_NE(testing_support::ReadFileBytes(dir_.File("update.ini"))
                .find("[\xca\xfd\xbe\xdd_txt]\r\nDate=" + std::string(kRecordedReleaseDate)),
            std::string::npos);
  EXPECT_NE(run.out.find("完成\t数据.txt\n"), std::string::npos) << run.out;
}

// In code page 936 "乗" is 81 5C and "孿" 8C 5C: the byte of "\" inside a
// character splits no name, so both files arrive where their names say and
// are recorded under those names.
TEST_F(ApplyTest, ASecondByteOfABackslashSplitsNoName) {
  const std::string dll = "\x81\x5C.dll";                 // 乗.dll
  const std::string twins = "sub\\\x8C\x5C\xC9\xFA.txt";  // sub\孿生.txt
  std::filesystem::create_directory(dir_.File("sub"));
  testing_support::Publish(server_,
                           {{dll, kReleaseDate, "new dll"}, {twins, kReleaseDate, "new twins"}});

  const ProgramRun run = dir_.Run({"--apply"});
  ASSERT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.out << run.err;

  const std::wstring dir = std::filesystem::path(dir_.dir().path()).wstring();
  EXPECT_EQ(testing_support::ReadWideFile(dir + L"\\乗.dll"), "new dll");
  EXPECT_EQ(testing_support::ReadWideFile(dir + L"\\sub\\孿生.txt"), "new twins");
  const std::string record = testing_support::ReadFileBytes(dir_.File("update.ini"));
  for (const std::string section : {"\x81\x5C_dll", "sub\\\x8C\x5C\xC9\xFA_txt"}) {
    EXPECT_NE(record.find("[" + section + "]\r\nDate=" + kRecordedReleaseDate), std::string::npos)
        << record;
  }
  EXPECT_NE(run.out.find("完成\t乗.dll\n"), std::string::npos) << run.out;
}

}  // namespace
