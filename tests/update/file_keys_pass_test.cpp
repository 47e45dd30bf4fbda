#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/rename_watch.h"
#include "tests/support/sha256_of.h"
#include "tests/update/check_pass_fixture.h"
#include "update/built_in_names.h"
#include "update/download_pass.h"
#include "update/manifest_file_keys.h"
#include "update/update_check.h"

namespace {

using testing_support::CaseWindow;
using testing_support::CheckPassTest;
using testing_support::RawHttpServer;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::TickedRow;
using testing_support::TreeBelow;
using testing_support::WriteFileBytes;

using Strings = std::vector<std::string>;

constexpr char kDone[] = "完成";
constexpr char kFailed[] = "失败";

// A SHA256 value as a manifest gives it.
std::string Sha256Value(const std::string& body) {
  return update::Sha256Text(testing_support::Sha256Of(body));
}

// A response that sends body as one chunk.
std::string ChunkedResponse(const std::string& body) {
  std::ostringstream response;
  response << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
           << std::hex << body.size() << "\r\n"
           << body << "\r\n0\r\n\r\n";
  return response.str();
}

// A ticked row of kelvane.dll dated 2024/05/01 with the given SHA256 and
// Bytes values.
update::UpdateRow KeyedRow(const std::string& url, const std::string& sha256,
                           const std::string& bytes) {
  update::UpdateRow row = TickedRow("kelvane.dll", "1 KB", "2024/05/01", url);
  row.sha256 = sha256;
  row.bytes = bytes;
  return row;
}

class FileKeysPassTest : public CheckPassTest {
 protected:
  FileKeysPassTest() { server.Put("/kelvane.dll", body_); }

  // What the servers have been asked for so far.
  int Requests() const {
    return server.TotalRequests() + static_cast<int>(chunked_.requests().size());
  }

  const std::string body_ = "the new kelvane.dll";
  const std::string size_ = std::to_string(body_.size());
  const std::string digest_ = Sha256Value(body_);
  RawHttpServer chunked_{ChunkedResponse(body_), RawHttpServer::After::kClose};
};

// Each case replaces an installed kelvane.dll and its record. A row whose
// body matches its SHA256 and Bytes is installed and recorded with its
// digest; a mismatch is fetched and fails; a malformed value, or a missing
// one in a signed run, fails without a request. A failed row leaves the file
// and the record byte for byte, and no temporary file anywhere.
TEST_F(FileKeysPassTest, ARowIsInstalledOnlyWhenItsBodyMatchesItsSha256AndBytes) {
  std::string capitals = digest_;
  std::transform(capitals.begin(), capitals.end(), capitals.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string wrong = digest_;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::string one_more = std::to_string(body_.size() + 1);
  const std::string one_fewer = std::to_string(body_.size() - 1);
  const std::string url = server.Url("/kelvane.dll");
  const std::string chunked = chunked_.Url("/kelvane.dll");
  const struct {
    const char* what;
    bool signed_run;
    update::UpdateRow row;
    bool installed;
    bool requested;
  } cases[] = {
      {"unsigned, neither key: as always", false, KeyedRow(url, "", ""), true, true},
      {"both keys as the body is", false, KeyedRow(url, digest_, size_), true, true},
      {"the digest in capitals", false, KeyedRow(url, capitals, size_), true, true},
      {"a chunked body as both keys say", false, KeyedRow(chunked, digest_, size_), true, true},
      {"signed, both keys as the body is", true, KeyedRow(url, digest_, size_), true, true},
      {"unsigned, the digest alone", false, KeyedRow(url, digest_, ""), true, true},
      {"unsigned, Bytes alone", false, KeyedRow(url, "", size_), true, true},
      {"a wrong digest", false, KeyedRow(url, wrong, size_), false, true},
      {"a wrong digest, signed", true, KeyedRow(url, wrong, size_), false, true},
      {"a length announced one byte longer than Bytes", false, KeyedRow(url, digest_, one_fewer),
       false, true},
      {"a length announced one byte shorter than Bytes", false, KeyedRow(url, digest_, one_more),
       false, true},
      {"a chunked body one byte longer than Bytes", false, KeyedRow(chunked, "", one_fewer), false,
       true},
      {"a chunked body one byte shorter than Bytes", false, KeyedRow(chunked, "", one_more), false,
       true},
      {"SHA256 of 63 digits", false, KeyedRow(url, digest_.substr(1), size_), false, false},
      {"SHA256 with a letter that is no hex digit", false,
       KeyedRow(url, "g" + digest_.substr(1), size_), false, false},
      {"Bytes with a sign", false, KeyedRow(url, digest_, "+" + size_), false, false},
      {"Bytes as a size text", false, KeyedRow(url, digest_, size_ + " B"), false, false},
      {"Bytes beyond 64 bits", false, KeyedRow(url, digest_, "99999999999999999999"), false, false},
      {"signed, SHA256 missing", true, KeyedRow(url, "", size_), false, false},
      {"signed, Bytes missing", true, KeyedRow(url, digest_, ""), false, false},
      {"signed, both missing", true, KeyedRow(url, "", ""), false, false},
  };
  const std::string old_record = "[kelvane_dll]\r\nDate=2020/01/01\r\n";
  for (const auto& c : cases) {
    TempDir dir;
    CaseWindow run(http, dir.dir());
    if (c.signed_run) run.context.trusted_keys = {update::MinisignPublicKey{}};
    WriteFileBytes(dir.File("kelvane.dll"), "old");
    WriteFileBytes(dir.File(update::kRecordName), old_record);
    run.window.AppendRow(c.row);
    const int requests_before = Requests();

    const update::PassOutcome outcome = update::RunPass(run.context);

    EXPECT_EQ(run.window.RowStatuses(), Strings{c.installed ? kDone : kFailed}) << c.what;
    ASSERT_EQ(outcome.rows.size(), 1u) << c.what;
    const update::RowOutcome& row = outcome.rows[0];
    EXPECT_EQ(row.kind, c.installed ? update::RowOutcome::Kind::kInstalled
                                    : update::RowOutcome::Kind::kFailed)
        << c.what;
    EXPECT_EQ(row.reason.empty(), c.installed) << c.what << ": " << row.reason;
    if (!c.installed && !c.requested) {
      EXPECT_NE(row.reason.find("SHA256 or Bytes"), std::string::npos)
          << c.what << ": " << row.reason;
    }
    EXPECT_EQ(Requests() - requests_before, c.requested ? 1 : 0) << c.what;
    EXPECT_EQ(ReadFileBytes(dir.File("kelvane.dll")), c.installed ? body_ : "old") << c.what;
    EXPECT_EQ(TreeBelow(dir.path()), (std::set<std::string>{"kelvane.dll", "update.ini"}))
        << c.what;
    // The record's digest is written as lower-case hex, whatever the
    // manifest's case.
    const std::string sha256_line = c.row.sha256.empty() ? "" : "SHA256=" + digest_ + "\r\n";
    EXPECT_EQ(ReadFileBytes(dir.File(update::kRecordName)),
              c.installed ? "[kelvane_dll]\r\nDate=2024/05/01\r\n" + sha256_line : old_record)
        << c.what;
    EXPECT_TRUE(run.window.close_requested()) << c.what;
  }
}

// The record never holds a new Date beside an old digest, not even for a
// moment: both arrive in one replacement of update.ini.
TEST_F(FileKeysPassTest, TheRecordTakesTheDateAndTheDigestInOneReplacement) {
  WriteFileBytes(app.File(update::kRecordName),
                 "[kelvane_dll]\r\nDate=2024/04/01\r\nSHA256=" + Sha256Value("old") + "\r\n");
  window.AppendRow(KeyedRow(server.Url("/kelvane.dll"), digest_, size_));
  testing_support::RenameWatch watch(app.path());

  update::RunPass(context);

  EXPECT_EQ(window.RowStatuses(), Strings{kDone});
  EXPECT_EQ(watch.RenamesOnto(update::kRecordName), 1);
  EXPECT_EQ(ReadFileBytes(app.File(update::kRecordName)),
            "[kelvane_dll]\r\nDate=2024/05/01\r\nSHA256=" + digest_ + "\r\n");
}

// A file released again on the day of the installed release, with another
// digest, is listed, installed and recorded; the check after it finds
// nothing newer.
TEST_F(FileKeysPassTest, ASameDayReReleaseIsListedAndInstalledOnce) {
  WriteFileBytes(app.File("kelvane.dll"), "first release");
  WriteFileBytes(app.File(update::kRecordName), "[kelvane_dll]\r\nDate=2024/05/01\r\nSHA256=" +
                                                    Sha256Value("first release") + "\r\n");
  server.Put(
      update::kManifestPath,
      "[k]\r\nName=kelvane.dll\r\nDate=2024/5/1\r\nSize=1 KB\r\nURL=" + server.Url("/kelvane.dll") +
          "\r\nSHA256=" + digest_ + "\r\nBytes=" + size_ + "\r\n");

  update::RunCheck(context);

  ASSERT_EQ(window.rows().size(), 1u);
  EXPECT_EQ(window.RowStatuses(), Strings{kDone});
  EXPECT_EQ(ReadFileBytes(app.File("kelvane.dll")), body_);
  EXPECT_EQ(ReadFileBytes(app.File(update::kRecordName)),
            "[kelvane_dll]\r\nDate=2024/05/01\r\nSHA256=" + digest_ + "\r\n");

  testing_support::FakeWindow next_window;
  update::UpdateContext next{next_window, http, app.dir(), context.manifest_url, context.dates};
  update::RunCheck(next);
  EXPECT_TRUE(next_window.rows().empty());
  EXPECT_EQ(server.Requests("/kelvane.dll"), 1);
}

}  // namespace
