// The one row that replaces the updater's own program: named exactly as the
// program, its body bound by SHA256 and Bytes, from a manifest the check
// took. It is installed and recorded like any other file, and what it left
// aside goes at the next start (RemoveOldPrograms).

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/directory.h"
#include "platform/file_name_spelling.h"
#include "platform/ini_file.h"
#include "tests/update/check_pass_fixture.h"
#include "update/built_in_names.h"
#include "update/download_pass.h"
#include "update/leftover_sweep.h"
#include "update/manifest_file_keys.h"
#include "update/manifest_keys.h"
#include "update/record.h"
#include "update/update_check.h"

namespace {

using testing_support::CaseWindow;
using testing_support::FileServer;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::TickedRow;
using testing_support::TreeBelow;
using testing_support::WriteFileBytes;

constexpr char kProgram[] = "moltaro-updater.exe";
constexpr char kNewProgram[] = "the new program";

class SelfUpdatePassTest : public ::testing::Test {
 protected:
  SelfUpdatePassTest() { server.Put("/new", kNewProgram); }

  FileServer server;
  TempDir app;
  platform::HttpClient http;
};

TEST_F(SelfUpdatePassTest, OnlyTheProgramsOwnNameWithItsDigestAndLengthReplacesIt) {
  const bool folds = platform::kNativeFileNameSpelling == platform::FileNameSpelling::kWindows;
  const std::string sha256 = update::Sha256Text(platform::Sha256Of(kNewProgram));
  const std::string bytes = std::to_string(sizeof kNewProgram - 1);
  const struct {
    std::string name;
    std::string sha256;
    std::string bytes;
    bool replaced;
    std::string refusal;  // part of the row's reason when it is not replaced
  } cases[] = {
      {kProgram, sha256, bytes, true, ""},
      // Windows takes the name in any case; elsewhere it is another file.
      {"MOLTARO-UPDATER.EXE", sha256, bytes, folds, ""},
      {kProgram, "", bytes, false, "replaced only when its SHA256 and Bytes are given"},
      {kProgram, sha256, "", false, "replaced only when its SHA256 and Bytes are given"},
      {"./" + std::string(kProgram), sha256, bytes, false, "replaced only by a row named exactly"},
  };
  for (const auto& c : cases) {
    for (const std::string& name : TreeBelow(app.path())) {
      std::filesystem::remove(app.File(name));
    }
    WriteFileBytes(app.File(kProgram), "the old program");
    CaseWindow run(http, app.dir());
    run.context.program_name = kProgram;
    update::UpdateRow row = TickedRow(c.name, "1", "2024/01/01", server.Url("/new"));
    row.sha256 = c.sha256;
    row.bytes = c.bytes;
    run.window.AppendRow(row);

    const update::PassOutcome outcome = update::RunPass(run.context);

    ASSERT_EQ(outcome.rows.size(), 1u);
    EXPECT_EQ(outcome.program_replaced, c.replaced) << c.name;
    if (c.replaced) {
      EXPECT_EQ(outcome.rows[0].kind, update::RowOutcome::Kind::kInstalled) << c.name;
      EXPECT_EQ(ReadFileBytes(app.File(kProgram)), kNewProgram) << c.name;
      EXPECT_NE(platform::IniFile(app.File(update::kRecordName))
                    .ReadString(update::RecordKey(c.name), update::kDateKey),
                "")
          << c.name << " is recorded";
    } else if (!c.refusal.empty()) {
      EXPECT_EQ(outcome.rows[0].kind, update::RowOutcome::Kind::kFailed) << c.name;
      EXPECT_NE(outcome.rows[0].reason.find(c.refusal), std::string::npos)
          << c.name << ": " << outcome.rows[0].reason;
      EXPECT_EQ(ReadFileBytes(app.File(kProgram)), "the old program") << c.name;
    }
    // Where the old program went aside (Windows), the next start removes it.
    update::RemoveOldPrograms(platform::Directory::Open(app.path()), kProgram);
    const std::set<std::string> expected = {kProgram, update::kRecordName, c.name};
    for (const std::string& name : TreeBelow(app.path())) {
      EXPECT_EQ(expected.count(name), 1u) << c.name << " left " << name;
    }
  }
}

// A build that trusts keys takes no unsigned manifest, so its row for the
// program is never fetched.
TEST_F(SelfUpdatePassTest, AnUnsignedManifestDoesNotReachTheProgramInABuildWithKeys) {
  WriteFileBytes(app.File(kProgram), "the old program");
  server.Put(update::kManifestPath,
             "[updater]\r\nName=" + std::string(kProgram) +
                 "\r\nDate=2024/01/01\r\nSize=1 KB\r\nURL=" + server.Url("/new") +
                 "\r\nSHA256=" + update::Sha256Text(platform::Sha256Of(kNewProgram)) +
                 "\r\nBytes=" + std::to_string(sizeof kNewProgram - 1) + "\r\n");
  CaseWindow run(http, app.dir(), server.Url(update::kManifestPath));
  run.context.program_name = kProgram;
  run.context.trusted_keys = {update::MinisignPublicKey{}};
  run.window.button2_context = &run.context;
  std::ostringstream reasons;
  run.context.reasons = &reasons;

  const update::CheckOutcome outcome = update::RunCheck(run.context);

  EXPECT_EQ(outcome.kind, update::CheckOutcome::Kind::kFailed);
  EXPECT_NE(outcome.reason.find("manifest signature refused"), std::string::npos) << outcome.reason;
  EXPECT_EQ(server.Requests("/new"), 0);
  EXPECT_EQ(ReadFileBytes(app.File(kProgram)), "the old program");
}

}  // namespace
