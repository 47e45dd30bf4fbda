#include "update/download_pass.h"

#include <gtest/gtest.h>
#ifdef _WIN32
// The tests' servers use Winsock, whose header goes first.
#include <winsock2.h>

#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/file_name_spelling.h"
#include "tests/support/cut_responses.h"
#include "tests/support/raw_http_server.h"
#include "tests/update/check_pass_fixture.h"
#include "update/built_in_names.h"
#include "update/manifest_file_keys.h"
#include "update/row_fetch.h"
#include "update/update_check.h"

namespace {

namespace fs = std::filesystem;

using testing_support::CaseWindow;
using testing_support::CheckPassTest;
using testing_support::Joined;
using testing_support::PassBeginsLog;
using testing_support::PassEndsLog;
using testing_support::RawHttpServer;
using testing_support::ReadFileBytes;
using testing_support::RowInstalledLog;
using testing_support::TempDir;
using testing_support::TickedRow;
using testing_support::TreeBelow;
using testing_support::WriteFileBytes;

using Strings = std::vector<std::string>;
using RowKind = update::RowOutcome::Kind;

constexpr char kDone[] = "完成";
constexpr char kFailed[] = "失败";
constexpr char kNotDownloaded[] = "未下载";
constexpr char kNotRecorded[] = "未记录";

class DownloadPassTest : public CheckPassTest {
 protected:
  // Rows as the check left them; the log starts with the pass.
  update::PassOutcome Run() {
    window.ClearLog();
    return update::RunPass(context);
  }

  // Serves `body` at `path` and lists a ticked row fetching it.
  void Offer(const std::string& name, const std::string& date, const std::string& path,
             const std::string& body) {
    server.Put(path, body);
    AddRow(name, date, path);
  }
};

TEST_F(DownloadPassTest, FetchesTickedRowsOnlyAndAdvancesTheBarForEveryRow) {
  Offer("a.bin", "2024/2/3", "/a.bin", "A");
  Offer("b.bin", "2024/02/04", "/b.bin", "B");
  Offer("c.bin", "2024/02/05", "/c.bin", "C");
  window.Untick(1);

  const update::PassOutcome outcome = Run();

  EXPECT_EQ(outcome.rows,
            (std::vector<update::RowOutcome>{
                {RowKind::kInstalled}, {RowKind::kNotTicked}, {RowKind::kInstalled}}));
  EXPECT_FALSE(outcome.EveryRowInstalled()) << "a row was left unticked";

  EXPECT_EQ(window.log(), Joined({PassBeginsLog(3),
                                  RowInstalledLog(0),
                                  {"bar2 pos 2", "messages"},
                                  RowInstalledLog(2),
                                  PassEndsLog()}));
  EXPECT_EQ(window.RowStatuses(), (Strings{kDone, kNotDownloaded, kDone}));
  EXPECT_EQ(ReadFileBytes(app.File("a.bin")), "A");
  EXPECT_EQ(ReadFileBytes(app.File("c.bin")), "C");
  EXPECT_FALSE(fs::exists(app.File("b.bin")));
  EXPECT_EQ(server.Requests("/b.bin"), 0);
  EXPECT_EQ(RecordDate("a_bin"), "2024/02/03");
  EXPECT_EQ(RecordDate("b_bin"), "");
  EXPECT_EQ(RecordDate("c_bin"), "2024/02/05");
  EXPECT_EQ(window.bar2_max(), 3);
  EXPECT_EQ(window.ProgressBar2Position(), 0);
}

TEST_F(DownloadPassTest, AFailedRowKeepsItsFileAndRecordAndTheNextRowIsFetched) {
  const std::string gone_url = testing_support::ClosedPortUrl("/old.bin");
  struct Case {
    std::string what;
    std::string url;
  };
  std::vector<Case> cases = {
      {"not found", server.Url("/missing.bin")},
      {"server error", server.Url("/broken.bin")},
      {"no server on the port", gone_url},
      {"https to a plain server", "https://127.0.0.1:" + std::to_string(server.Port()) + "/x"},
  };
  std::vector<std::unique_ptr<RawHttpServer>> cut_servers;
  for (const auto& response : testing_support::ClosedResponses()) {
    if (response.complete) continue;
    cut_servers.push_back(
        std::make_unique<RawHttpServer>(response.bytes, RawHttpServer::After::kClose));
    cases.push_back({std::string("response ") + response.where, cut_servers.back()->Url("/f")});
  }
  server.Put("/broken.bin", "partial", 500);
  server.Put("/next.bin", "next");

  for (const auto& c : cases) {
    TempDir dir;
    CaseWindow run(http, dir.dir());
    WriteFileBytes(dir.File("old.bin"), "old");
    const std::string record = "[old_bin]\r\nDate=2020/01/01\r\n";
    WriteFileBytes(dir.File(update::kRecordName), record);
    run.AddRow("old.bin", "2024/01/01", c.url);
    run.AddRow("next.bin", "2024/01/01", server.Url("/next.bin"));

    const update::PassOutcome outcome = update::RunPass(run.context);

    EXPECT_EQ(run.window.RowStatuses(), (Strings{kFailed, kDone})) << c.what;
    ASSERT_EQ(outcome.rows.size(), 2u) << c.what;
    EXPECT_EQ(outcome.rows[0].kind, RowKind::kFailed) << c.what;
    EXPECT_FALSE(outcome.rows[0].reason.empty()) << c.what << ": the transfer's failure says why";
    EXPECT_EQ(outcome.rows[1], update::RowOutcome{RowKind::kInstalled}) << c.what;
    EXPECT_EQ(ReadFileBytes(dir.File("old.bin")), "old") << c.what;
    EXPECT_EQ(ReadFileBytes(dir.File("next.bin")), "next") << c.what;
    EXPECT_EQ(TreeBelow(dir.path()), (std::set<std::string>{"old.bin", "next.bin", "update.ini"}))
        << c.what;
    const platform::IniFile written(dir.File(update::kRecordName));
    EXPECT_EQ(written.ReadString("old_bin", "Date"), "2020/01/01") << c.what;
    EXPECT_EQ(written.ReadString("next_bin", "Date"), "2024/01/01") << c.what;
    EXPECT_TRUE(run.window.close_requested()) << c.what;
  }
}

TEST_F(DownloadPassTest, TwoRowsWithOneNameEndWithTheLaterRow) {
  Offer("same.dll", "2024/01/02", "/v1", "first");
  Offer("same.dll", "2024/01/01", "/v2", "second");

  Run();

  EXPECT_EQ(window.RowStatuses(), (Strings{kDone, kDone}));
  EXPECT_EQ(server.Requests("/v1"), 1);
  EXPECT_EQ(ReadFileBytes(app.File("same.dll")), "second");
  EXPECT_EQ(RecordDate("same_dll"), "2024/01/01");
  EXPECT_EQ(ReadFileBytes(app.File(update::kRecordName)), "[same_dll]\r\nDate=2024/01/01\r\n");
}

TEST_F(DownloadPassTest, NamesThatLeaveTheProgramDirectoryAreNotFetched) {
  // The program directory sits two levels down, so that a name climbing out
  // of it still lands inside this test's own directory.
  TempDir outer;
  const std::string app_dir = outer.File("root/app/");
  fs::create_directories(app_dir + "sub");
  context.app_dir = app_dir;
  server.Put("/evil", "evil");

  const std::string names[] = {
      "",
      outer.File("abs.bin"),
      "\\abs.bin",
      "/abs.bin",
      "../up.bin",
      "..\\up.bin",
      "sub/../../up.bin",
      "sub\\..\\..\\up.bin",
      "sub/..",
      "..",
      "../../" + fs::path(outer.path()).filename().string() + "/x.bin",
      "C:\\drive.bin",
      "C:drive.bin",
      "c:/drive.bin",
      "file.bin:stream",
  };
  const std::set<std::string> before = TreeBelow(outer.path());

  for (const std::string& name : names) {
    CaseWindow run(http, app_dir);
    run.AddRow(name, "2024/01/01", server.Url("/evil"));

    const update::PassOutcome outcome = update::RunPass(run.context);

    EXPECT_EQ(run.window.RowStatuses(), Strings{kFailed}) << "'" << name << "'";
    EXPECT_EQ(outcome.rows,
              (std::vector<update::RowOutcome>{
                  {RowKind::kFailed, "the name names no place inside the program directory"}}))
        << "'" << name << "'";
    EXPECT_EQ(server.TotalRequests(), 0) << "'" << name << "'";
    EXPECT_EQ(TreeBelow(outer.path()), before) << "'" << name << "'";
    EXPECT_TRUE(run.window.close_requested()) << "'" << name << "'";
  }
}

#ifndef _WIN32
// Names are read in the code page of the record: in 936 the byte of "\"
// that ends "乗" (81 5C) or "孿" (8C 5C) is part of the character, so the
// file lands under that name, in the folder the name says, and its record
// section holds the name's bytes. (Windows runs the same through its own
// program, tests/console/apply_win_test.cpp.)
TEST_F(DownloadPassTest, ASecondByteOfABackslashSplitsNoNameInCodePage936) {
  // A system in code page 936, whose names are no UTF-8 text.
  context.code_page = platform::CodePage::k936;
  context.names_in_utf8 = false;
  fs::create_directory(app.File("sub"));
  Offer("\x81\x5C.dll", "2024/01/02", "/a", "dll");
  Offer("sub\\\x8C\x5C\xC9\xFA.txt", "2024/01/03", "/b", "txt");

  Run();

  EXPECT_EQ(window.RowStatuses(), (Strings{kDone, kDone}));
  EXPECT_EQ(TreeBelow(app.path()),
            (std::set<std::string>{"\x81\x5C.dll", "sub", "sub/\x8C\x5C\xC9\xFA.txt",
                                   update::kRecordName}));
  EXPECT_EQ(ReadFileBytes(app.File("sub/\x8C\x5C\xC9\xFA.txt")), "txt");
  EXPECT_EQ(RecordDate("\x81\x5C_dll"), "2024/01/02");
  EXPECT_EQ(RecordDate("sub\\\x8C\x5C\xC9\xFA_txt"), "2024/01/03");
}
#endif

// Whatever a signed or unsigned manifest says, the pass writes over none of
// the updater's own files but by the one row named exactly as the program
// (self_update_pass_test.cpp): the row fails before its request. Names that only
// Windows takes for them are written where the file system tells them apart.
TEST_F(DownloadPassTest, NamesOfTheUpdatersOwnFilesAreNotFetched) {
  const bool folds = platform::kNativeFileNameSpelling == platform::FileNameSpelling::kWindows;
  fs::create_directories(app.File("sub"));
  WriteFileBytes(app.File(update::kRecordName), "[x]\r\nDate=2020/01/01\r\n");
  WriteFileBytes(app.File(update::kManifestCopyName), "[x]\r\nName=x\r\n");
  WriteFileBytes(app.File("moltaro-updater"), "the program");
  server.Put("/evil", "evil");
  const struct {
    std::string name;
    bool refused;
  } cases[] = {
      {"update.ini", true},
      {"./tmp.ini", true},
      {".\\update.ini", true},
      {"sub/.././tmp.ini", true},  // the name rule's own refusal
      {"./moltaro-updater", true},
      {"kelvane.dll.moltaro-updater-abc123.part", true},
      {"sub\\x.moltaro-updater-abc123.part", true},
      {"UPDATE.INI", folds},
      {"tmp.ini.", folds},
      {"sub/update.ini", false},
  };

  for (const auto& c : cases) {
    const std::set<std::string> before = TreeBelow(app.path());
    const std::string record = ReadFileBytes(app.File(update::kRecordName));
    const int requests = server.TotalRequests();
    for (const bool signed_run : {false, true}) {
      CaseWindow run(http, app.dir());
      run.context.program_name = "moltaro-updater";
      if (signed_run) run.context.trusted_keys = {update::MinisignPublicKey{}};
      // Bound to the body by both keys, so that a signed run would fetch it.
      update::UpdateRow row = TickedRow(c.name, "1", "2024/01/01", server.Url("/evil"));
      row.sha256 = update::Sha256Text(platform::Sha256Of("evil"));
      row.bytes = "4";
      run.window.AppendRow(row);
      update::RunPass(run.context);
      if (!c.refused) continue;
      const std::string what = c.name + (signed_run ? ", signed" : ", unsigned");
      EXPECT_EQ(run.window.RowStatuses(), Strings{kFailed}) << what;
      EXPECT_EQ(server.TotalRequests(), requests) << what;
      EXPECT_EQ(TreeBelow(app.path()), before) << what;
      EXPECT_EQ(ReadFileBytes(app.File(update::kRecordName)), record) << what;
    }
    if (!c.refused) {
      EXPECT_EQ(ReadFileBytes(app.File(c.name)), "evil") << c.name;
    }
  }
  EXPECT_EQ(ReadFileBytes(app.File("moltaro-updater")), "the program");
}

#ifdef _WIN32
// The short (8.3) name the file system gives the file at `path` (ASCII), or
// its own name when it gives none.
std::string ShortName(const std::string& path) {
  const std::wstring wide(path.begin(), path.end());
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetShortPathNameW(wide.c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return fs::path(path).filename().string();
  return fs::path(std::wstring(buffer, length)).filename().string();
}
#endif

// The name rule sees spellings; a row can still reach the updater's own files
// by another name that the file system resolves to them: a link to the
// program directory, a hard link, a short (8.3) alias. Such a row fails
// without a request, whatever the manifest's signature, and the files stay.
TEST_F(DownloadPassTest, TheUpdatersOwnFilesAreNotReachedByAnotherName) {
  const std::string program = "moltaro-updater.exe";
  WriteFileBytes(app.File(update::kRecordName), "[x]\r\nDate=2020/01/01\r\n");
  WriteFileBytes(app.File(program), "the program");
  // No manifest copy yet: a row may not make one through another name either.
  server.Put("/evil", "evil");
  std::vector<std::string> names;
#ifdef _WIN32
  const std::string alias = ShortName(app.File(program));
  if (alias == program) GTEST_SKIP() << "this file system gives no short names";
  names = {alias};
#else
  fs::create_directory_symlink(".", app.File("link"));
  fs::create_hard_link(app.File(program), app.File("copy.bin"));
  names = {"link/update.ini", "link/tmp.ini", "link/" + program, "copy.bin"};
#endif
  const std::set<std::string> before = TreeBelow(app.path());

  for (const std::string& name : names) {
    for (const bool signed_run : {false, true}) {
      CaseWindow run(http, app.dir());
      run.context.program_name = program;
      if (signed_run) run.context.trusted_keys = {update::MinisignPublicKey{}};
      update::UpdateRow row = TickedRow(name, "1", "2024/01/01", server.Url("/evil"));
      row.sha256 = update::Sha256Text(platform::Sha256Of("evil"));
      row.bytes = "4";
      run.window.AppendRow(row);

      const update::PassOutcome outcome = update::RunPass(run.context);

      const std::string what = name + (signed_run ? ", signed" : ", unsigned");
      EXPECT_EQ(run.window.RowStatuses(), Strings{kFailed}) << what;
      ASSERT_EQ(outcome.rows.size(), 1u);
      // Windows' own short names ("MOLTAR~1.EXE") the name rule refuses
      // already; any other alias meets the file's identity.
      const bool by_name = name.find('~') != std::string::npos &&
                           outcome.rows[0].reason.find("short (8.3) name") != std::string::npos;
      EXPECT_TRUE(by_name || outcome.rows[0].reason.find("the same file as the updater's own") !=
                                 std::string::npos)
          << what << ": " << outcome.rows[0].reason;
      EXPECT_EQ(server.TotalRequests(), 0) << what;
      EXPECT_EQ(TreeBelow(app.path()), before) << what;
    }
  }
  EXPECT_EQ(ReadFileBytes(app.File(program)), "the program");
  EXPECT_EQ(ReadFileBytes(app.File(update::kRecordName)), "[x]\r\nDate=2020/01/01\r\n");
}

// On Windows a row whose name Windows would take for a device, for another
// file or for no name at all fails before its request, and nothing is
// written; a file system that holds such names gets the files.
TEST_F(DownloadPassTest, NamesWindowsCannotHoldAreNotFetchedOnWindows) {
  const bool windows = platform::kNativeFileNameSpelling == platform::FileNameSpelling::kWindows;
  fs::create_directories(app.File("sub"));
  server.Put("/body", "body");
  const std::string names[] = {"CON",    "nul.txt",   "aux.dll", "sub\\LPT1.log",
                               "a.txt.", "what?.txt", "a|b",     "MOLTAR~1.EXE"};
  for (const std::string& name : names) {
    const std::set<std::string> before = TreeBelow(app.path());
    const int requests = server.TotalRequests();
    CaseWindow run(http, app.dir());
    update::UpdateRow row = TickedRow(name, "1", "2024/01/01", server.Url("/body"));
    row.sha256 = update::Sha256Text(platform::Sha256Of("body"));
    row.bytes = "4";
    run.window.AppendRow(row);
    update::RunPass(run.context);
    if (windows) {
      EXPECT_EQ(run.window.RowStatuses(), Strings{kFailed}) << name;
      EXPECT_EQ(server.TotalRequests(), requests) << name;
      EXPECT_EQ(TreeBelow(app.path()), before) << name;
    } else {
      EXPECT_EQ(run.window.RowStatuses(), Strings{kDone}) << name;
    }
  }
}

// A system whose names are UTF-8 would write a name of another code page
// (a site for Windows clients) as bytes no one meant: such a row fails with
// the reason, before any request; the check says once what the site looks
// like. Where names are not UTF-8 the same bytes are a name like any other.
TEST_F(DownloadPassTest, NamesThatAreNoUtf8TextFailWhereTheSystemsNamesAreUtf8) {
  const std::string gbk_name = "\xCB\xB5\xC3\xF7\xCA\xE9.txt";  // 说明书.txt in code page 936
  server.Put("/body", "body");
  for (const bool names_in_utf8 : {true, false}) {
    SCOPED_TRACE(names_in_utf8 ? "UTF-8 names" : "names in another code page");
    TempDir dir;
    const int requests = server.TotalRequests();
    CaseWindow run(http, dir.dir());
    run.context.names_in_utf8 = names_in_utf8;
    run.context.code_page = platform::CodePage::k936;
    std::ostringstream reasons;
    run.context.reasons = &reasons;
    run.AddRow(gbk_name, "2024/03/04", server.Url("/body"));
    run.AddRow("readme.txt", "2024/03/04", server.Url("/body"));
    const update::PassOutcome outcome = update::RunPass(run.context);
    if (names_in_utf8) {
      EXPECT_EQ(run.window.RowStatuses(), (Strings{kFailed, kDone}));
      ASSERT_EQ(outcome.rows.size(), 2u);
      EXPECT_NE(outcome.rows[0].reason.find(update::kNotUtf8NameReason), std::string::npos)
          << outcome.rows[0].reason;
      EXPECT_EQ(server.TotalRequests(), requests + 1) << "only the second row's";
      EXPECT_FALSE(fs::exists(dir.File(gbk_name)));
    } else {
      EXPECT_EQ(run.window.RowStatuses(), (Strings{kDone, kDone}));
    }
  }
}

#ifndef _WIN32
// What a target's place holds: its file type, and for a regular file its
// bytes.
std::string Holding(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "nothing";
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      return "file " + ReadFileBytes(path);
    case S_IFLNK:
      return "link to " + fs::read_symlink(path).string();
    case S_IFDIR:
      return "directory";
    case S_IFIFO:
      return "fifo";
    case S_IFSOCK:
      return "socket";
    case S_IFCHR:
      return "character device";
    default:
      return "other";
  }
}
#endif

// A target is reached only through directories inside the program directory,
// and only a regular file (or a symbolic link, which is replaced itself) is
// replaced. Everything else is known before the request: the row fails
// without one, and nothing changes on disk or in the record.
TEST_F(DownloadPassTest, TargetsOutsideTheProgramDirectoryOrNoFilesAreNotReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "the table's places are POSIX's (symbolic links, FIFOs, sockets, devices) and "
                  "Wine cannot make a directory reparse point";
#else
  server.Put("/new", "new");
  const struct {
    const char* what;
    const char* name;
    std::function<void(const std::string& app_dir, const std::string& outside)> make;
    const char* status;
    const char* holds_after;  // what the name's place holds afterwards
    bool needs_root = false;
  } cases[] = {
      {"a directory linked to one outside", "linked/x.bin",
       [](const std::string& app_dir, const std::string& outside) {
         fs::create_directory_symlink(outside, app_dir + "linked");
       },
       kFailed, "nothing"},
      {"a directory linked relatively out of it", "sub/up/x.bin",
       [](const std::string& app_dir, const std::string&) {
         fs::create_directory(app_dir + "sub");
         fs::create_directory_symlink("../../outside", app_dir + "sub/up");
       },
       kFailed, "nothing"},
      {"a FIFO", "pipe.bin",
       [](const std::string& app_dir, const std::string&) {
         ASSERT_EQ(mkfifo((app_dir + "pipe.bin").c_str(), 0644), 0);
       },
       kFailed, "fifo"},
      {"a socket", "socket.bin",
       [](const std::string& app_dir, const std::string&) {
         const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = app_dir + "socket.bin";
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       },
       kFailed, "socket"},
      {"a character device", "null.bin",
       [](const std::string& app_dir, const std::string&) {
         ASSERT_EQ(mknod((app_dir + "null.bin").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
       },
       kFailed, "character device", true},
      {"a directory", "dir.bin",
       [](const std::string& app_dir, const std::string&) {
         fs::create_directory(app_dir + "dir.bin");
       },
       kFailed, "directory"},
      {"a symbolic link to a file outside, which is replaced itself", "link.bin",
       [](const std::string& app_dir, const std::string& outside) {
         fs::create_symlink(outside + "/kept.bin", app_dir + "link.bin");
       },
       kDone, "file new"},
  };

  bool left_out = false;
  for (const auto& c : cases) {
    if (c.needs_root && geteuid() != 0) {
      left_out = true;
      continue;
    }
    // The program directory and the directory outside it sit side by side.
    TempDir outer;
    const std::string app_dir = outer.File("app/");
    const std::string outside = outer.File("outside");
    fs::create_directories(app_dir);
    fs::create_directories(outside);
    WriteFileBytes(outside + "/kept.bin", "outside");
    // Named like a temporary file the updater left: the pass removes such
    // files beside its targets, and none outside the program directory.
    WriteFileBytes(outside + "/x.bin.moltaro-updater-Ab12Cd.part", "outside");
    const std::string record = "[x_bin]\r\nDate=2020/01/01\r\n";
    WriteFileBytes(app_dir + update::kRecordName, record);
    c.make(app_dir, outside);
    const std::set<std::string> before = TreeBelow(outer.path());
    const int requests_before = server.TotalRequests();
    CaseWindow run(http, app_dir);
    run.AddRow(c.name, "2024/01/01", server.Url("/new"));

    update::RunPass(run.context);

    EXPECT_EQ(run.window.RowStatuses(), Strings{c.status}) << c.what;
    EXPECT_EQ(Holding(app_dir + c.name), c.holds_after) << c.what;
    EXPECT_EQ(ReadFileBytes(outside + "/kept.bin"), "outside") << c.what;
    EXPECT_EQ(TreeBelow(outer.path()), before) << c.what;
    const std::string record_after = ReadFileBytes(app_dir + update::kRecordName);
    if (std::string(c.status) == kFailed) {
      EXPECT_EQ(server.TotalRequests(), requests_before) << c.what;
      EXPECT_EQ(record_after, record) << c.what;
    } else {
      EXPECT_EQ(record_after, record + "[link_bin]\r\nDate=2024/01/01\r\n") << c.what;
    }
  }
  if (left_out) GTEST_SKIP() << "the character device needs root; the other cases ran";
#endif
}

TEST_F(DownloadPassTest, OddNamesThatStayInsideAreFetched) {
  fs::create_directories(app.File("sub"));
  server.Put("/f", "F");
  const struct {
    const char* name;
    const char* lands_at;  // nullptr: the row fails and nothing is written
  } cases[] = {
      {"..data", "..data"},
      {"a..b", "a..b"},
      {"./dot.bin", "dot.bin"},
      {"sub/./x.bin", "sub/x.bin"},
#ifdef _WIN32
      // Windows drops a name's trailing dots: "..." names no file there.
      {"...", nullptr},
#else
      {"...", "..."},
#endif
  };
  for (const auto& c : cases) AddRow(c.name, "2024/01/01", "/f");

  Run();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(window.rows()[i].texts[update::UpdateRow::kStatus],
              c.lands_at != nullptr ? kDone : kFailed)
        << c.name;
    if (c.lands_at != nullptr) {
      EXPECT_TRUE(fs::is_regular_file(app.File(c.lands_at))) << c.name;
    }
  }
  std::set<std::string> tree{"..data", "a..b", "dot.bin", "sub", "sub/x.bin", "update.ini"};
  if (cases[4].lands_at != nullptr) tree.insert(cases[4].lands_at);
  EXPECT_EQ(TreeBelow(app.path()), tree) << "no temporary file is left";
}

TEST_F(DownloadPassTest, BackslashesSeparateDirectoriesThatMustAlreadyExist) {
  fs::create_directories(app.File("sub/deeper"));
  server.Put("/f", "F");
  const struct {
    const char* name;
    const char* status;
    const char* lands_at;  // nullptr: nothing is written
    const char* record_key;
  } cases[] = {
      {"sub\\f.bin", kDone, "sub/f.bin", "sub\\f_bin"},
      {"sub/g.bin", kDone, "sub/g.bin", "sub/g_bin"},
      {"sub\\deeper/h.v2.bin", kDone, "sub/deeper/h.v2.bin", "sub\\deeper/h_v2_bin"},
      {"nosub\\f.bin", kFailed, nullptr, "nosub\\f_bin"},
      {"sub\\nosub\\f.bin", kFailed, nullptr, "sub\\nosub\\f_bin"},
  };
  for (const auto& c : cases) AddRow(c.name, "2024/01/01", "/f");

  Run();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(window.rows()[i].texts[update::UpdateRow::kStatus], c.status) << c.name;
    if (c.lands_at != nullptr) {
      EXPECT_EQ(ReadFileBytes(app.File(c.lands_at)), "F") << c.name;
      EXPECT_EQ(RecordDate(c.record_key), "2024/01/01") << c.name;
    } else {
      EXPECT_EQ(RecordDate(c.record_key), "") << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(app.File("nosub")));
  EXPECT_FALSE(fs::exists(app.File("sub/nosub")));
  EXPECT_EQ(TreeBelow(app.path()),
            (std::set<std::string>{"sub", "sub/deeper", "sub/f.bin", "sub/g.bin",
                                   "sub/deeper/h.v2.bin", "update.ini"}));
}

TEST_F(DownloadPassTest, ARowWhoseDateIsNoDateIsWrittenReportedNotRecordedAndThePassGoesOn) {
  const char* const bad_dates[] = {"", "2024/02/30", "2024/13/01", "next week"};
  server.Put("/a", "A");
  server.Put("/b", "B");

  for (const char* date : bad_dates) {
    TempDir dir;
    CaseWindow run(http, dir.dir());
    WriteFileBytes(dir.File(update::kRecordName), "[a_bin]\r\nDate=2020/01/01\r\n");
    run.AddRow("a.bin", date, server.Url("/a"));
    run.AddRow("b.bin", "2024/03/04", server.Url("/b"));

    std::ostringstream reasons;
    run.context.reasons = &reasons;

    const update::PassOutcome outcome = update::RunPass(run.context);

    // The row, the outcome, the status bar's tool tip and the reasons say
    // that the file arrived but was not recorded.
    EXPECT_EQ(run.window.RowStatuses(), (Strings{kNotRecorded, kDone})) << "'" << date << "'";
    ASSERT_EQ(outcome.rows.size(), 2u);
    EXPECT_EQ(outcome.rows[0].kind, RowKind::kNotRecorded) << "'" << date << "'";
    EXPECT_EQ(outcome.rows[1], update::RowOutcome{RowKind::kInstalled}) << "'" << date << "'";
    EXPECT_FALSE(outcome.EveryRowInstalled()) << "'" << date << "'";
    const std::string& reason = outcome.rows[0].reason;
    for (const std::string& part : Strings{"a.bin", "'" + std::string(date) + "'", "2024/05/10"}) {
      EXPECT_NE(reason.find(part), std::string::npos) << part << " in: " << reason;
    }
    EXPECT_EQ(run.window.status_tool_tip(), reason) << "'" << date << "'";
    EXPECT_EQ(reasons.str(), reason + "\n") << "'" << date << "'";
    EXPECT_EQ(ReadFileBytes(dir.File("a.bin")), "A") << "'" << date << "'";
    EXPECT_EQ(ReadFileBytes(dir.File("b.bin")), "B") << "'" << date << "'";
    const platform::IniFile record(dir.File(update::kRecordName));
    EXPECT_EQ(record.ReadString("a_bin", "Date"), "2020/01/01") << "'" << date << "'";
    EXPECT_EQ(record.ReadString("b_bin", "Date"), "2024/03/04") << "'" << date << "'";
    const Strings& log = run.window.log();
    const Strings ending = testing_support::PassEndsLog();
    EXPECT_EQ(Strings(log.end() - static_cast<std::ptrdiff_t>(ending.size()), log.end()), ending)
        << "'" << date << "'";
  }
}

// This case and the next two count the requests of a pass that fetches one
// file after another; fetching ahead, later rows are asked for before their
// turn (see fetch_ahead_test.cpp).
TEST_F(DownloadPassTest, ARecordThatCannotBeWrittenStopsThePassAndTheCheck) {
  context.parallel_transfers = 1;
  fs::create_directory(app.File(update::kRecordName));
  server.Put("/a", "A");
  server.Put("/b", "B");
  server.Put(update::kManifestPath,
             "[a]\r\nName=a.bin\r\nDate=2024/01/01\r\nURL=" + server.Url("/a") +
                 "\r\n[b]\r\nName=b.bin\r\nDate="
                 "2024/01/01\r\nURL=" +
                 server.Url("/b") + "\r\n");
  std::ostringstream reasons;
  context.reasons = &reasons;

  try {
    update::RunCheck(context);
    ADD_FAILURE() << "the check returned normally";
  } catch (const platform::WriteError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + app.File(update::kRecordName));
  }
  // Why the system refused the write goes to the reasons, naming the record.
  EXPECT_NE(reasons.str().find(app.File(update::kRecordName)), std::string::npos) << reasons.str();

  // Row 0's file is in place but not in the record: it says so, as the next
  // check lists it again.
  EXPECT_EQ(window.RowStatuses(), (Strings{kNotRecorded, kNotDownloaded}));
  EXPECT_EQ(ReadFileBytes(app.File("a.bin")), "A");
  EXPECT_EQ(server.Requests("/b"), 0);
  EXPECT_EQ(window.status_text(), "正在下载升级文件...");
  EXPECT_FALSE(window.button1_enabled());
  EXPECT_FALSE(window.close_requested());
  // Stopped before row 1 showed any change: the record is written before
  // the pass waits for the next file.
  const Strings row0 = Joined({testing_support::RowInstalledLog(0), {"row 0 status 未记录"}});
  const Strings& log = window.log();
  ASSERT_GE(log.size(), row0.size());
  EXPECT_EQ(Strings(log.end() - static_cast<std::ptrdiff_t>(row0.size()), log.end()), row0);
  EXPECT_TRUE(fs::is_directory(app.File(update::kRecordName)));
}

TEST_F(DownloadPassTest, ALaterRowUntickedBetweenTwoFilesIsSkipped) {
  context.parallel_transfers = 1;
  Offer("a.bin", "2024/01/01", "/a", "A");
  Offer("b.bin", "2024/01/01", "/b", "B");
  Offer("c.bin", "2024/01/01", "/c", "C");
  int calls = 0;
  window.on_messages = [&] {
    if (++calls == 1) window.Untick(2);
  };

  Run();

  EXPECT_EQ(window.RowStatuses(), (Strings{kDone, kDone, kNotDownloaded}));
  EXPECT_EQ(server.Requests("/c"), 0);
  EXPECT_FALSE(fs::exists(app.File("c.bin")));
  EXPECT_EQ(RecordDate("c_bin"), "");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(window.bar2_max(), 3);
  const Strings& log = window.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "bar2 pos 3"), log.end());
}

TEST_F(DownloadPassTest, ACaptionEditedBetweenTwoFilesChangesTheTarget) {
  const struct {
    const char* what;
    const char* new_caption;
    const char* status;
    const char* lands_at;  // nullptr: nothing is written
  } cases[] = {
      {"another plain name", "renamed.bin", kDone, "renamed.bin"},
      {"a name that climbs out", "../renamed.bin", kFailed, nullptr},
  };
  server.Put("/a", "A");
  server.Put("/b", "B");

  for (const auto& c : cases) {
    TempDir dir;
    CaseWindow run(http, dir.dir());
    run.context.parallel_transfers = 1;
    run.AddRow("a.bin", "2024/01/01", server.Url("/a"));
    run.AddRow("b.bin", "2024/01/01", server.Url("/b"));
    run.window.on_messages = [&, calls = 0]() mutable {
      if (++calls == 1) run.window.EditCaption(1, c.new_caption);
    };
    const int requests_before = server.Requests("/b");

    update::RunPass(run.context);

    EXPECT_EQ(run.window.RowStatuses(), (Strings{kDone, c.status})) << c.what;
    EXPECT_FALSE(fs::exists(dir.File("b.bin"))) << c.what;
    const platform::IniFile record(dir.File(update::kRecordName));
    EXPECT_EQ(record.ReadString("b_bin", "Date"), "") << c.what;
    if (c.lands_at != nullptr) {
      EXPECT_EQ(ReadFileBytes(dir.File(c.lands_at)), "B") << c.what;
      EXPECT_EQ(record.ReadString("renamed_bin", "Date"), "2024/01/01") << c.what;
      EXPECT_EQ(server.Requests("/b"), requests_before + 1) << c.what;
    } else {
      EXPECT_EQ(server.Requests("/b"), requests_before) << c.what;
      EXPECT_EQ(TreeBelow(dir.path()), (std::set<std::string>{"a.bin", "update.ini"})) << c.what;
    }
  }
}

TEST_F(DownloadPassTest, ACloseRequestedMidPassLetsThePassFinishFirst) {
  Offer("a.bin", "2024/01/01", "/a", "A");
  Offer("b.bin", "2024/01/01", "/b", "B");
  int calls = 0;
  window.on_messages = [&] {
    if (++calls == 1) window.Close();
  };

  Run();

  EXPECT_EQ(
      window.log(),
      Joined({PassBeginsLog(2), RowInstalledLog(0), {"close"}, RowInstalledLog(1), PassEndsLog()}));
  EXPECT_EQ(ReadFileBytes(app.File("b.bin")), "B");
  EXPECT_EQ(RecordDate("b_bin"), "2024/01/01");
}

}  // namespace
