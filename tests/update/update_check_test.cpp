/*
 * Tests RunCheck, which fetches the manifest at context.manifest_url and stores a byte copy under
 * kManifestCopyName. It compares each section's Date with the record under kRecordName and lists
 * the newer ones as rows in the window. The CheckPassTest fixture supplies the local server, http
 * client, app directory, fake window and context. The fake window logs every UI step as a text
 * entry, so tests compare whole sequences of steps. Failures must leave rows, copy and record as
 * they were and give one reason. Fixtures differ in whether clicking button2 runs the download
 * pass or is only logged. Size and count caps are tested at their exact limits and one past them.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/raw_http_server.h"
#include "tests/update/check_pass_fixture.h"
#include "update/built_in_names.h"

namespace {

using testing_support::CaseWindow;
using testing_support::CheckPassTest;
using testing_support::RawHttpServer;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::TickedRow;
using testing_support::WriteFileBytes;
using update::UpdateRow;
using CheckKind = update::CheckOutcome::Kind;

// Renders rows one per line: "[x]" or "[ ]" for checked, the caption, every text, then SHA256 and
// Bytes. A mismatch of row lists then prints both readably. An empty list prints " (none)".
std::string Describe(const std::vector<UpdateRow>& rows) {
  std::string text;
  for (const UpdateRow& row : rows) {
    text += "\n  [" + std::string(row.checked ? "x" : " ") + "] '" + row.caption + "'";
    for (const std::string& value : row.texts) text += " | '" + value + "'";
    text += " SHA256 '" + row.sha256 + "' Bytes '" + row.bytes + "'";
  }
  return text.empty() ? " (none)" : text;
}

// A listed row that carries the manifest's SHA256 and Bytes values.
UpdateRow WithFileKeys(UpdateRow row, const std::string& sha256, const std::string& bytes) {
  row.sha256 = sha256;
  row.bytes = bytes;
  return row;
}

// Matches a whole log entry exactly, not a part of one.
bool Logged(const std::vector<std::string>& log, const std::string& entry) {
  return std::find(log.begin(), log.end(), entry) != log.end();
}

// Fixture for the check alone: with button2_context cleared, a check that lists rows logs "click
// button2" but starts no download.
class UpdateCheckTest : public CheckPassTest {
 protected:
  UpdateCheckTest() {
    // The pass is tested on its own; here the click is only recorded.
    window.button2_context = nullptr;
  }
};

// Table of manifests and records with the rows each must list. A record section is the Name with
// '.' made '_', found in any letter case. For example, "a.b" and "a_b" both read [a_b] Date
// 2024/03/01: a.b at 2024/02/01 is older and left out, while a_b at 2024/03/02 is listed. The
// missing-Date case fixes the fixture's today at 2024/05/10: x recorded 2024/05/09 is listed, and
// y recorded 2024/05/10 is not.
TEST_F(UpdateCheckTest, ListsEveryNewerEntryInManifestOrderWithItsTextsAsWritten) {
  const struct {
    const char* what;
    std::string manifest;
    std::optional<std::string> record;  // nullopt: no update.ini
    // The rows expected, in order. Empty means the outcome must be kNothingNewer with no rows.
    std::vector<UpdateRow> listed;
  } cases[] = {
      {"an equal date and an older one are left out, a later one is listed",
       "[a]\r\nName=a.dll\r\nDate=2024/03/01\r\nSize=10 KB\r\nURL=http://u/a\r\n"
       "[b]\r\nName=b.dll\r\nDate=2024/03/02\r\nSize=20 KB\r\nURL=http://u/b\r\n"
       "[c]\r\nName=c.dll\r\nDate=2024/02/28\r\nSize=30 KB\r\nURL=http://u/c\r\n",
       "[a_dll]\r\nDate=2024/03/01\r\n[b_dll]\r\nDate=2024/03/01\r\n[c_dll]\r\nDate=2024/03/01\r\n",
       {TickedRow("b.dll", "20 KB", "2024/03/02", "http://u/b")}},
      {"files the record does not know are listed, in manifest order, not by section name",
       "[z]\nName=z.exe\nDate=2001/1/1\nSize=1\nURL=http://u/z\n"
       "[a]\nName=a.exe\nDate=1999/12/31\nSize=2\nURL=http://u/a\n",
       std::nullopt,
       {TickedRow("z.exe", "1", "2001/1/1", "http://u/z"),
        TickedRow("a.exe", "2", "1999/12/31", "http://u/a")}},
      {"a missing Date counts as today: listed over yesterday, not over today",
       "[x]\r\nName=x.dat\r\nURL=http://u/x\r\n[y]\r\nName=y.dat\r\nURL=http://u/y\r\n",
       "[x_dat]\r\nDate=2024/05/09\r\n[y_dat]\r\nDate=2024/05/10\r\n",
       {TickedRow("x.dat", "", "", "http://u/x")}},
      {"an invalid Date counts as today and is shown as written",
       "[x]\r\nName=x.dat\r\nDate=2024/02/30\r\n[y]\r\nName=y.dat\r\nDate=soon\r\n"
       "[z]\r\nName=z.dat\r\nDate=2024/13/01\r\n",
       "[x_dat]\r\nDate=2024/05/09\r\n[y_dat]\r\nDate=2024/05/10\r\n[z_dat]\r\nDate=2024/06/01\r\n",
       {TickedRow("x.dat", "", "2024/02/30", "")}},
      {"a record Date that is no date counts as 19 June 1905",
       "[a]\r\nName=a.txt\r\nDate=1905/06/19\r\n[b]\r\nName=b.txt\r\nDate=1905/06/20\r\n"
       "[c]\r\nName=c.txt\r\nDate=1905/06/18\r\n",
       "[a_txt]\r\nDate=2024/13/01\r\n[b_txt]\r\nDate=junk\r\n[c_txt]\r\nDate=\r\n",
       {TickedRow("b.txt", "", "1905/06/20", "")}},
      {"an empty Name is judged against 19 June 1905",
       "[e]\r\nName=\r\nDate=2000/01/01\r\nURL=http://u/e\r\n[f]\r\nDate=1905/06/19\r\n",
       std::nullopt,
       {TickedRow("", "", "2000/01/01", "http://u/e")}},
      {"record sections are found whatever their letter case",
       "[d]\r\nName=Data.Bin\r\nDate=2024/01/01\r\n[o]\r\nName=Other.Bin\r\nDate=2024/01/02\r\n",
       "[DATA_BIN]\r\nDate=2024/01/01\r\n[other_bin]\r\nDate=2024/01/01\r\n",
       {TickedRow("Other.Bin", "", "2024/01/02", "")}},
      {"names differing only in '.' and '_' share one record section",
       "[1]\r\nName=a.b\r\nDate=2024/02/01\r\n[2]\r\nName=a_b\r\nDate=2024/03/02\r\n",
       "[a_b]\r\nDate=2024/03/01\r\n",
       {TickedRow("a_b", "", "2024/03/02", "")}},
      {"SHA256 and Bytes ride along as written, malformed ones too; no column shows them",
       "[a]\r\nName=a.dll\r\nDate=2024/03/02\r\nSHA256=" + std::string(64, 'C') +
           "\r\nBytes=0012\r\n[b]\r\nName=b.dll\r\nDate=2024/03/02\r\nsha256=xyz\r\n"
           "BYTES=5 KB\r\n",
       std::nullopt,
       {WithFileKeys(TickedRow("a.dll", "", "2024/03/02", ""), std::string(64, 'C'), "0012"),
        WithFileKeys(TickedRow("b.dll", "", "2024/03/02", ""), "xyz", "5 KB")}},
      {"a manifest that is HTML lists nothing",
       "<html><head><title>Welcome</title></head><body>It works!</body></html>\n",
       std::nullopt,
       {}},
      {"a manifest of binary bytes lists nothing",
       std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20),
       std::nullopt,
       {}},
      {"keys before any section belong to none: nothing is listed",
       "Name=a.dll\r\nDate=2024/01/01\r\nURL=http://u/a\r\n",
       std::nullopt,
       {}},
      {"an empty manifest lists nothing", "", std::nullopt, {}},
  };

  // Each case gets a fresh directory and window, so no record, copy or row carries over from the
  // case before.
  for (const auto& c : cases) {
    TempDir dir;
    CaseWindow run(http, dir.dir(), server.Url(update::kManifestPath));
    server.Put(update::kManifestPath, c.manifest);
    // The record exists only for cases that give one, which the check after the call relies on.
    if (c.record) WriteFileBytes(dir.File(update::kRecordName), *c.record);

    const update::CheckOutcome outcome = update::RunCheck(run.context);

    // The expected outcome is derived from the rows. For example, the first case lists only b.dll,
    // so it must be kListed with listed 1; the HTML case lists none, so kNothingNewer with 0.
    EXPECT_EQ(outcome, (update::CheckOutcome{
                           .kind = c.listed.empty() ? CheckKind::kNothingNewer : CheckKind::kListed,
                           .listed = static_cast<int>(c.listed.size())}))
        << c.what;
    EXPECT_EQ(run.window.rows(), c.listed) << c.what << "\nlisted:" << Describe(run.window.rows())
                                           << "\nexpected:" << Describe(c.listed);
    // The copy holds the manifest byte for byte, even when nothing is listed, as for HTML, binary
    // or empty manifests.
    EXPECT_EQ(ReadFileBytes(dir.File(update::kManifestCopyName)), c.manifest) << c.what;
    // The two ends are exclusive: with nothing newer the message box is shown, otherwise button2
    // is clicked. Never both, never neither.
    const bool box = Logged(run.window.log(), "box 已是最新版本，无须升级/信息");
    const bool pass = Logged(run.window.log(), "click button2");
    EXPECT_EQ(box, c.listed.empty()) << c.what;
    EXPECT_EQ(pass, !c.listed.empty()) << c.what;
    // A check that fetched its manifest ends on the same status text and with button1 disabled,
    // whether or not it listed rows.
    EXPECT_EQ(run.window.status_text(), "就绪...") << c.what;
    EXPECT_FALSE(run.window.button1_enabled()) << c.what;
    // Only the pass writes the record.
    EXPECT_EQ(std::filesystem::exists(dir.File(update::kRecordName)), c.record.has_value())
        << c.what;
  }
}

// Fetch failures: an error status with a valid body, or no listener at all. Each must leave
// everything but the status and tool tip alone.
TEST_F(UpdateCheckTest, AManifestThatCannotBeFetchedChangesNothingButTheStatus) {
  // The default URL points at a port nobody listens on. Cases with a status replace it with the
  // live server answering that status.
  const std::string gone_url = testing_support::ClosedPortUrl(update::kManifestPath);
  const struct {
    const char* what;
    int status;  // what the server answers; 0: use the closed port
  } cases[] = {
      {"not found", 404},
      {"server error", 500},
      {"no server on the port", 0},
  };

  for (const auto& c : cases) {
    TempDir dir;
    CaseWindow run(http, dir.dir(), gone_url);
    if (c.status != 0) {
      // The body is a manifest that would list a row, so a check that read it despite the status
      // would show up in rows.
      server.Put(update::kManifestPath, "[a]\r\nName=a.dll\r\nDate=2024/01/01\r\n", c.status);
      run.context.manifest_url = server.Url(update::kManifestPath);
    }
    // A row and a copy from an earlier check, plus a cleared log. The assertions then see only
    // what RunCheck did and whether it kept the old state.
    const UpdateRow earlier = TickedRow("old.dll", "1", "2020/01/01", "http://u/old");
    run.window.AppendRow(earlier);
    run.window.ClearLog();
    WriteFileBytes(dir.File(update::kManifestCopyName), "[old]\r\nName=old.dll\r\n");

    const update::CheckOutcome outcome = update::RunCheck(run.context);

    EXPECT_EQ(outcome.kind, CheckKind::kFailed) << c.what;
    EXPECT_EQ(outcome.listed, 0) << c.what;

    // Why is the status bar's tool tip, until the next check.
    EXPECT_NE(run.window.status_tool_tip(), "") << c.what;
    // The tool tip is emptied as the check starts and set to the reason before the failure status.
    // Button1 is enabled again last.
    EXPECT_EQ(run.window.log(),
              (std::vector<std::string>{"status 检测升级文件...", "button1 off", "tooltip ",
                                        "tooltip " + run.window.status_tool_tip(),
                                        "status 检测升级文件失败!", "button1 on"}))
        << c.what;
    EXPECT_TRUE(run.window.button1_enabled()) << c.what;
    // No row is cleared or added, the old copy is not overwritten, and no record is created.
    EXPECT_EQ(run.window.rows(), std::vector<UpdateRow>{earlier}) << c.what;
    EXPECT_EQ(ReadFileBytes(dir.File(update::kManifestCopyName)), "[old]\r\nName=old.dll\r\n")
        << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.File(update::kRecordName))) << c.what;
  }
}

// Each way the check can fail must write exactly one line to context.reasons. That same text is
// the outcome's reason and the tool tip.
TEST_F(UpdateCheckTest, AManifestThatCannotBeFetchedOrStoredSaysWhyOnTheReasonsStream) {
  server.Put(update::kManifestPath, "[a]\r\nName=a.dll\r\nDate=2024/01/01\r\n");
  // Answers that would never end: the check ends at the limit besides the
  // body, before any of the manifest is read or its signature looked at.
  const RawHttpServer endless_redirect("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n\r\n",
                                       RawHttpServer::Endless{std::string(65536, 'r')});
  const RawHttpServer endless_trailers(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n[a]\r\n0\r\n",
      RawHttpServer::Endless{"X-Trailer: more and more\r\n"});
  const struct {
    const char* what;
    std::string url;
    std::string app_dir;  // empty: a fresh directory
    std::string reason;   // a part of the one line
  } cases[] = {
      {"not found", server.Url("/no/manifest"), "", "HTTP 404 from " + server.Url("/no/manifest")},
      {"no server on the port", testing_support::ClosedPortUrl(update::kManifestPath), "",
       update::kManifestPath},
      {"the copy cannot be written", server.Url(update::kManifestPath), "/nonexistent/moltaro/",
       "/nonexistent/moltaro"},
      {"an endless redirect body", endless_redirect.Url(update::kManifestPath), "",
       "bytes received besides the body"},
      {"endless trailers", endless_trailers.Url(update::kManifestPath), "",
       "bytes received besides the body"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CaseWindow run(http, c.app_dir.empty() ? dir.dir() : c.app_dir, c.url);
    std::ostringstream reasons;
    // The stream is a local object; the context only points at it, so it must outlive the RunCheck
    // call.
    run.context.reasons = &reasons;

    const update::CheckOutcome outcome = update::RunCheck(run.context);

    EXPECT_EQ(run.window.status_text(), "检测升级文件失败!") << c.what;
    const std::string said = reasons.str();
    // One reason per failure: exactly one newline in everything said.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
    EXPECT_EQ(outcome.kind, CheckKind::kFailed) << c.what;
    // The outcome and the tool tip carry the line without its newline; the stream adds one.
    EXPECT_EQ(outcome.reason + "\n", said) << c.what << ": the outcome says what was said";
    EXPECT_EQ(run.window.status_tool_tip() + "\n", said) << c.what << ": the tool tip tells it too";
  }
}

// The full log of a check that finds nothing newer. Earlier rows are dropped and button1 stays
// off.
TEST_F(UpdateCheckTest, NothingNewerShowsTheBoxAndLeavesButton1Disabled) {
  server.Put(update::kManifestPath, "[a]\r\nName=a.dll\r\nDate=2024/03/01\r\n");
  WriteFileBytes(app.File(update::kRecordName), "[a_dll]\r\nDate=2024/03/01\r\n");
  window.AppendRow(TickedRow("old.dll", "1", "2020/01/01", "http://u/old"));
  window.ClearLog();

  update::RunCheck(context);

  // The order is: checking status, button1 off, tool tip emptied, analysing status, rows cleared,
  // message box, ready status. No row is added and button2 is not clicked.
  EXPECT_EQ(window.log(), (std::vector<std::string>{
                              "status 检测升级文件...",
                              "button1 off",
                              "tooltip ",
                              "status 分析升级文件...",
                              "clear rows",
                              "box 已是最新版本，无须升级/信息",
                              "status 就绪...",
                          }));
  EXPECT_TRUE(window.rows().empty());
  EXPECT_FALSE(window.button1_enabled());
}

}  // namespace

namespace {

// Keeps the fixture's button2_context, so clicking button2 after listing runs the download pass
// within the same RunCheck call.
class CheckThenPassTest : public CheckPassTest {};

TEST_F(CheckThenPassTest, OneNewerEntryIsFetchedAndRecordedWithoutFurtherAction) {
  server.Put(update::kManifestPath, "[app]\r\nName=app.dll\r\nDate=2024/5/1\r\nSize=4 KB\r\nURL=" +
                                        server.Url("/files/app.dll") + "\r\n");
  server.Put("/files/app.dll", "new app");

  update::RunCheck(context);

  // Joined appends the groups in order: the check's own steps, the pass for one row, row 0
  // installed, the pass's end, and only then the ready status. The check's last status comes after
  // the pass.
  EXPECT_EQ(window.log(),
            testing_support::Joined({
                {"status 检测升级文件...", "button1 off", "tooltip ", "status 分析升级文件...",
                 "clear rows", "add row app.dll", "click button2"},
                testing_support::PassBeginsLog(1),
                testing_support::RowInstalledLog(0),
                testing_support::PassEndsLog(),
                {"status 就绪..."},
            }));
  EXPECT_EQ(ReadFileBytes(app.File("app.dll")), "new app");
  // Recorded in the short date format, not as the manifest wrote it.
  EXPECT_EQ(RecordDate("app_dll"), "2024/05/01");

  // The next check finds the file up to date.
  testing_support::FakeWindow next_window;
  // A second check with a fresh window but the same app directory, manifest URL and dates. It
  // reads the record the first pass wrote.
  update::UpdateContext next{next_window, http, app.dir(), context.manifest_url, context.dates};
  update::RunCheck(next);
  EXPECT_TRUE(next_window.rows().empty());
  EXPECT_TRUE(Logged(next_window.log(), "box 已是最新版本，无须升级/信息"));
  // The file was downloaded once: the second check finds it up to date and starts no download.
  EXPECT_EQ(server.Requests("/files/app.dll"), 1);
}

}  // namespace

namespace {

// Same as UpdateCheckTest: button2 is only logged, so the cap cases test the check alone.
class ManifestCapTest : public CheckPassTest {
 protected:
  ManifestCapTest() { window.button2_context = nullptr; }
};

// A manifest is held in memory, at most 16 MiB, counted while it streams: a
// server that sends without end is cut off, and a copy over the cap is never
// written nor read, so no row is built from it.
TEST_F(ManifestCapTest,
       AManifestOverSixteenMebibytesFailsWhileItStreamsAndIsNeitherWrittenNorRead) {
  // 16 MiB is 16,777,216 bytes.
  constexpr std::size_t kCap = 16 * 1024 * 1024;
  const std::string section = "[a]\r\nName=a.dll\r\nDate=2024/03/01\r\n";
  // Sections all the way: read, this would list about 500,000 rows.
  std::string over;
  while (over.size() <= kCap) over += "[s" + std::to_string(over.size()) + "]\r\nName=f\r\n";
  // Cut to 16,777,217 bytes, one past the cap. The last section may end mid-line, which is fine
  // because it must never be parsed.
  over.resize(kCap + 1);
  // One section and comment lines up to the cap exactly.
  std::string at_cap = section;
  // The section is 34 bytes, and the 3 covers ";" and the closing "\r\n". So 16,777,216 − 34 − 3 =
  // 16,777,179 'x' make the whole exactly kCap.
  at_cap += ";" + std::string(kCap - at_cap.size() - 3, 'x') + "\r\n";

  testing_support::LoopbackServer endless;
  // Counts bytes the endless server has written. It is atomic because the content provider runs on
  // the server's thread, not the test's.
  std::atomic<std::size_t> sent = 0;
  endless.server().Get(update::kManifestPath,
                       [&sent, &section](const httplib::Request&, httplib::Response& response) {
                         response.set_chunked_content_provider(
                             "text/plain", [&sent, &section](std::size_t, httplib::DataSink& sink) {
                               std::string piece;
                               while (piece.size() < 64 * 1024) piece += section;
                               // A failed write means the client has gone. Returning false ends
                               // the stream, so the server stops once the check cuts it off.
                               if (!sink.write(piece.data(), piece.size())) return false;
                               // Only pieces that were written are counted, which the bound after
                               // Stop relies on.
                               sent += piece.size();
                               return true;
                             });
                       });
  endless.Start();

  const struct {
    const char* what;
    std::string url;
    bool read;
  } cases[] = {
      {"endless, without a length", endless.Url(update::kManifestPath), false},
      {"one byte over, its length announced", server.Url("/over"), false},
      {"exactly at the cap", server.Url("/at_cap"), true},
  };
  server.Put("/over", over);
  server.Put("/at_cap", at_cap);

  for (const auto& c : cases) {
    TempDir dir;
    CaseWindow run(http, dir.dir(), c.url);
    const UpdateRow earlier = TickedRow("old.dll", "1", "2020/01/01", "http://u/old");
    run.window.AppendRow(earlier);
    WriteFileBytes(dir.File(update::kManifestCopyName), "[old]\r\nName=old.dll\r\n");

    const update::CheckOutcome outcome = update::RunCheck(run.context);

    // Only the manifest at exactly the cap is read and listed; both over the cap fail.
    EXPECT_EQ(outcome.kind, c.read ? CheckKind::kListed : CheckKind::kFailed) << c.what;
    if (c.read) {
      EXPECT_EQ(run.window.rows(), std::vector<UpdateRow>{TickedRow("a.dll", "", "2024/03/01", "")})
          << c.what;
      EXPECT_EQ(ReadFileBytes(dir.File(update::kManifestCopyName)), at_cap) << c.what;
      EXPECT_EQ(server.Requests("/at_cap.minisig"), 0) << "a build without keys asks for none";
      continue;
    }
    EXPECT_EQ(run.window.status_text(), "检测升级文件失败!") << c.what;
    EXPECT_TRUE(run.window.button1_enabled()) << c.what;
    EXPECT_EQ(run.window.rows(), std::vector<UpdateRow>{earlier}) << c.what;
    EXPECT_EQ(ReadFileBytes(dir.File(update::kManifestCopyName)), "[old]\r\nName=old.dll\r\n")
        << c.what;
    // Only the old copy remains in the directory: whatever was streamed was not kept under another
    // name.
    EXPECT_EQ(testing_support::EntriesIn(dir.path()),
              std::set<std::string>{update::kManifestCopyName})
        << c.what << ": no temporary file is left";
  }
  endless.Stop();
  // Twice the cap leaves room for buffering between the two sides. More than that means reading
  // continued long past 16 MiB.
  EXPECT_LT(sent.load(), 2 * kCap) << "the endless manifest was read on past the cap";
}

// The check reads at most 100,000 sections and an update.ini of at most
// 64 MiB; past either it fails, says why on the reasons stream and in the
// tool tip, and leaves tmp.ini, the record and the list as they were. A
// record too large is refused before the manifest is asked for.
TEST_F(ManifestCapTest, AManifestOfTooManySectionsOrATooLargeRecordFailsTheCheckWithAReason) {
#ifdef _WIN32
  // Every profile read asks for the file's version (CreateFileW, the file
  // and volume queries, CloseHandle), each a round trip to Wine's server:
  // the check of 100,000 sections, with several reads per section, ran past
  // five minutes under Wine, also with the volume query left out.
  GTEST_SKIP() << "one check of 100,000 sections takes over five minutes under Wine (every "
                  "profile read opens and queries the file through Wine's server); the caps "
                  "are shared code, tested on Linux";
#endif
  // The section cap: 100,000 is accepted, 100,001 refused.
  constexpr std::size_t kMaxSections = 100'000;
  // 64 MiB is 67,108,864 bytes; one more gives the 67108865 the reason must show.
  constexpr std::uintmax_t kMaxRecord = 64 * 1024 * 1024;
  // Empty section names, as a stream of "[]" lines makes them: every one of
  // them is looked up under the same name.
  const std::string first = "[]\r\nName=\r\nDate=2024/03/01\r\n";
  // One section with Name and Date plus 99,999 bare "[]" lines makes exactly 100,000 sections. The
  // "/over" manifest adds one more.
  std::string at_cap = first;
  for (std::size_t i = 1; i < kMaxSections; ++i) at_cap += "[]\r\n";
  server.Put("/at_cap", at_cap);
  server.Put("/over", at_cap + "[]\r\n");
  // One record section "[]" with the same Date as the first entry. The successful cases must then
  // list no row.
  const std::string record = "[]\r\nDate=2024/03/01\r\n";

  const struct {
    const char* what;
    const char* path;
    std::uintmax_t record_bytes;  // 0: the record above
    std::string reason;           // empty: the check succeeds
  } cases[] = {
      {"exactly 100,000 sections", "/at_cap", 0, ""},
      {"100,001 sections", "/over", 0,
       "manifest refused: more than 100000 sections from " + server.Url("/over")},
      {"a record one byte over 64 MiB", "/at_cap", kMaxRecord + 1,
       "is too large to read: 67108865"},
      {"a record of 64 MiB", "/at_cap", kMaxRecord, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CaseWindow run(http, dir.dir(), server.Url(c.path));
    std::ostringstream reasons;
    run.context.reasons = &reasons;
    const UpdateRow earlier = TickedRow("old.dll", "1", "2020/01/01", "http://u/old");
    run.window.AppendRow(earlier);
    WriteFileBytes(dir.File(update::kManifestCopyName), "[old]\r\nName=old.dll\r\n");
    WriteFileBytes(dir.File(update::kRecordName), record);
    // A sparse file: as large as asked, without taking the disk.
    if (c.record_bytes != 0)
      std::filesystem::resize_file(dir.File(update::kRecordName), c.record_bytes);
    // Taken before the call so that, for a record that is too large, the test can show the
    // manifest was never requested.
    const int requests_before = server.Requests(c.path);

    update::RunCheck(run.context);

    // Cases at the caps: nothing is said, the status returns to ready, and no row is listed.
    if (c.reason.empty()) {
      EXPECT_EQ(reasons.str(), "") << c.what;
      EXPECT_EQ(run.window.status_text(), "就绪...") << c.what;
      EXPECT_TRUE(run.window.rows().empty()) << c.what << ": every section is recorded";
      continue;
    }
    const std::string said = reasons.str();
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
    EXPECT_EQ(run.window.status_tool_tip() + "\n", said) << c.what;
    EXPECT_EQ(run.window.status_text(), "检测升级文件失败!") << c.what;
    EXPECT_TRUE(run.window.button1_enabled()) << c.what;
    EXPECT_EQ(run.window.rows(), std::vector<UpdateRow>{earlier}) << c.what;
    EXPECT_EQ(ReadFileBytes(dir.File(update::kManifestCopyName)), "[old]\r\nName=old.dll\r\n")
        << c.what;
    // A record over the cap is refused before any request, so the request count is unchanged.
    if (c.record_bytes != 0) {
      EXPECT_EQ(server.Requests(c.path), requests_before) << c.what << ": no request";
    }
  }
}

}  // namespace
