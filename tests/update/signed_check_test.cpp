// The check with trusted keys: what it does with the signature's verdict.
// How a signature file is parsed and verified is tested on its own
// (manifest_signature_test.cpp); here every case goes through RunCheck
// against a loopback server, in a program directory of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/ini_file.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/sha256_of.h"
#include "tests/update/check_pass_fixture.h"
#include "update/built_in_names.h"
#include "update/manifest_signature.h"
#include "update/update_check.h"

namespace {

using testing_support::CaseWindow;
using testing_support::EntriesIn;
using testing_support::MinisignKeyPair;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::TickedRow;
using testing_support::WriteFileBytes;
using update::MinisignPublicKey;
using update::UnixSeconds;
using update::UpdateRow;

constexpr UnixSeconds kNow = 1715300000;  // the client's pinned clock
constexpr UnixSeconds kSigned = kNow - 3600;
constexpr UnixSeconds kDay = 24 * 60 * 60;
constexpr char kSignaturePath[] = "/qv_new/qv_update.txt.minisig";
constexpr char kFilePath[] = "/files/app.dll";
constexpr char kFileBody[] = "new app";
constexpr char kOldCopy[] = "[old]\r\nName=old.dll\r\n";

MinisignPublicKey KeyOf(const MinisignKeyPair& pair) {
  return *update::ParseMinisignPublicKey(pair.public_key_line());
}

std::string IdOf(const MinisignKeyPair& pair) { return update::KeyIdText(KeyOf(pair).key_id); }

std::string Sha256Hex(std::string_view bytes) {
  std::string hex;
  for (const std::uint8_t byte : testing_support::Sha256Of(bytes)) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

// The trusted comment a vendor signs with.
std::string Comment(UnixSeconds timestamp, const std::string& file = "qv_update.txt") {
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + file;
}

std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string file;
  for (const std::string& line : lines) file += line + "\n";
  return file;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The record as a case starts with: the file's old date and, when given, the
// newest timestamp accepted before under each key id, as updaters before one
// timestamp across all keys remembered them.
std::string Record(const std::vector<std::pair<std::string, UnixSeconds>>& remembered) {
  std::string record = "[app_dll]\r\nDate=2024/01/01\r\n";
  if (!remembered.empty()) record += "[signature:timestamps]\r\n";
  for (const auto& [id, timestamp] : remembered) {
    record += id + "=" + std::to_string(timestamp) + "\r\n";
  }
  return record;
}

// What the record remembers of the newest manifest accepted: "<timestamp>
// <sha256>", or " " when nothing.
std::string Remembered(const TempDir& dir) {
  const platform::IniFile record(dir.File(update::kRecordName));
  return record.ReadString("signature:newest", "Timestamp") + " " +
         record.ReadString("signature:newest", "SHA256");
}

class SignedCheckTest : public ::testing::Test {
 protected:
  SignedCheckTest() {
    manifest =
        "[app]\r\nName=app.dll\r\nDate=2024/05/01\r\nSize=1 KB\r\nURL=" + server.Url(kFilePath) +
        "\r\nSHA256=" + Sha256Hex(kFileBody) + "\r\nBytes=" + std::to_string(sizeof kFileBody - 1) +
        "\r\n";
    server.Put(kFilePath, kFileBody);
  }

  // A program directory holding an earlier manifest copy and `record`, a
  // window listing one earlier row, and a context that trusts `keys`, runs
  // the pass when the check clicks Button2, and collects reasons in `reasons`.
  struct Run {
    Run(SignedCheckTest& test, const std::vector<MinisignPublicKey>& keys,
        const std::string& record)
        : run(test.http, dir.dir(), test.server.Url(update::kManifestPath)) {
      WriteFileBytes(dir.File(update::kManifestCopyName), kOldCopy);
      WriteFileBytes(dir.File(update::kRecordName), record);
      run.context.trusted_keys = keys;
      run.context.now = [] { return kNow; };
      run.context.reasons = &reasons;
      run.window.button2_context = &run.context;
      run.window.AppendRow(earlier);
      run.window.ClearLog();
    }

    TempDir dir;
    CaseWindow run;
    std::ostringstream reasons;
    const UpdateRow earlier = TickedRow("old.dll", "1", "2020/01/01", "http://u/old");
  };

  // What every refusal leaves: the failure text, Button1 enabled, the list,
  // tmp.ini and update.ini as they were, nothing fetched after the
  // signature, and the reason as tool tip and on the reasons stream.
  void ExpectRefused(const Run& r, const std::string& record, int file_requests_before,
                     const std::vector<std::string>& reason_has, const std::string& what) {
    const std::string reason = r.run.window.status_tool_tip();
    EXPECT_EQ(
        r.run.window.log(),
        (std::vector<std::string>{"status 检测升级文件...", "button1 off", "tooltip ",
                                  "tooltip " + reason, "status 检测升级文件失败!", "button1 on"}))
        << what;
    EXPECT_TRUE(reason.starts_with("manifest signature refused (")) << what << ": " << reason;
    for (const std::string& part : reason_has) {
      EXPECT_NE(reason.find(part), std::string::npos)
          << what << ": " << reason << "\nlacks " << part;
    }
    EXPECT_EQ(r.reasons.str(), reason + "\n") << what;
    EXPECT_EQ(r.run.window.rows(), std::vector<UpdateRow>{r.earlier}) << what;
    EXPECT_EQ(ReadFileBytes(r.dir.File(update::kManifestCopyName)), kOldCopy) << what;
    EXPECT_EQ(ReadFileBytes(r.dir.File(update::kRecordName)), record) << what;
    EXPECT_EQ(EntriesIn(r.dir.path()),
              (std::set<std::string>{update::kManifestCopyName, update::kRecordName}))
        << what;
    EXPECT_EQ(server.Requests(kFilePath), file_requests_before) << what;
  }

  // What an accepted manifest leads to: read, listed and installed.
  void ExpectAccepted(const Run& r, int file_requests_before, const std::string& what) {
    EXPECT_EQ(r.run.window.status_tool_tip(), "") << what;
    EXPECT_EQ(r.reasons.str(), "") << what;
    EXPECT_EQ(r.run.window.status_text(), "就绪...") << what;
    ASSERT_EQ(r.run.window.rows().size(), 1u) << what;
    EXPECT_EQ(r.run.window.rows()[0].caption, "app.dll") << what;
    EXPECT_EQ(r.run.window.RowStatuses(), std::vector<std::string>{"完成"}) << what;
    EXPECT_EQ(ReadFileBytes(r.dir.File(update::kManifestCopyName)), manifest) << what;
    EXPECT_EQ(ReadFileBytes(r.dir.File("app.dll")), kFileBody) << what;
    EXPECT_EQ(server.Requests(kFilePath), file_requests_before + 1) << what;
  }

  testing_support::FileServer server;
  platform::HttpClient http;
  std::string manifest;
};

TEST_F(SignedCheckTest, OnlyAManifestItsSignatureAcceptsIsReadAndOnlyThenIsItsTimeRemembered) {
  const MinisignKeyPair vendor;
  const MinisignKeyPair second;    // shipped beside the vendor's key for rotation
  const MinisignKeyPair stranger;  // a key no client trusts
  const std::string vendor_id = IdOf(vendor);
  const std::string second_id = IdOf(second);
  const std::vector<MinisignPublicKey> vendor_only = {KeyOf(vendor)};
  const std::vector<MinisignPublicKey> both = {KeyOf(vendor), KeyOf(second)};

  const std::string valid = vendor.Sign(manifest, Comment(kSigned));
  const std::vector<std::string> valid_lines = Lines(valid);
  const std::vector<std::string> older_lines =
      Lines(vendor.Sign(Replaced(manifest, "2024/05/01", "2024/04/01"), Comment(kSigned - kDay)));
  std::string flipped = manifest;
  flipped[flipped.find("2024/05/01") + 9] ^= 0x01;  // "2024/05/01" -> "2024/05/00"
  std::string padded = valid;
  padded.insert(padded.find('\n'), std::string(5000 - valid.size(), 'x'));
  const std::string vendor_time = "timestamp " + std::to_string(kSigned);

  const struct {
    const char* what;
    std::string served_manifest;
    std::optional<std::string> signature;  // nullopt: the server has none (404)
    std::vector<MinisignPublicKey> keys;
    // Per key id, as an older updater left it.
    std::vector<std::pair<std::string, UnixSeconds>> remembered;
    bool accepted;
    // Refused: what the reason names.
    std::vector<std::string> reason_has;
  } cases[] = {
      {"valid", manifest, valid, vendor_only, {{vendor_id, kSigned - kDay}}, true, {}},
      {"valid, nothing remembered yet", manifest, valid, vendor_only, {}, true, {}},
      {"the same timestamp as an older updater remembered",
       manifest,
       valid,
       vendor_only,
       {{vendor_id, kSigned}},
       true,
       {}},
      {"signed by the second built-in key, newer than the first key's",
       manifest,
       second.Sign(manifest, Comment(kSigned)),
       both,
       {{vendor_id, kSigned - 1}},
       true,
       {}},
      {"signed by the second built-in key, older than the first key's",
       manifest,
       second.Sign(manifest, Comment(kSigned)),
       both,
       {{vendor_id, kSigned + 1}, {second_id, kSigned - kDay}},
       false,
       {"(rollback)", "key " + second_id, vendor_time, std::to_string(kSigned + 1)}},
      {"one manifest bit flipped",
       flipped,
       valid,
       vendor_only,
       {},
       false,
       {"(file signature)", "key " + vendor_id}},
      {"a byte appended to the manifest",
       manifest + ";",
       valid,
       vendor_only,
       {},
       false,
       {"(file signature)", "key " + vendor_id}},
      {"trusted comment edited",
       manifest,
       Replaced(valid, "timestamp:" + std::to_string(kSigned),
                "timestamp:" + std::to_string(kSigned + 1)),
       vendor_only,
       {},
       false,
       {"(comment signature)", "key " + vendor_id}},
      {"trusted comment and global signature of an older signature spliced in",
       manifest,
       Join({valid_lines[0], valid_lines[1], older_lines[2], older_lines[3]}),
       vendor_only,
       {},
       false,
       {"(comment signature)", "key " + vendor_id}},
      {"signed by a key the client does not trust",
       manifest,
       stranger.Sign(manifest, Comment(kSigned)),
       both,
       {},
       false,
       {"(key id)", "key " + IdOf(stranger), vendor_id, second_id}},
      {"a second key that is not built in",
       manifest,
       second.Sign(manifest, Comment(kSigned)),
       vendor_only,
       {},
       false,
       {"(key id)", "key " + second_id}},
      {"legacy Ed signature",
       manifest,
       vendor.Sign(manifest, Comment(kSigned), true),
       vendor_only,
       {},
       false,
       {"(algorithm)", "key " + vendor_id}},
      {"global signature line truncated",
       manifest,
       Join({valid_lines[0], valid_lines[1], valid_lines[2], valid_lines[3].substr(0, 40)}),
       vendor_only,
       {},
       false,
       {"(format)"}},
      {"trusted comment line missing",
       manifest,
       Join({valid_lines[0], valid_lines[1], valid_lines[3]}),
       vendor_only,
       {},
       false,
       {"(format)"}},
      {"signature line missing",
       manifest,
       Join({valid_lines[0], valid_lines[2], valid_lines[3]}),
       vendor_only,
       {},
       false,
       {"(format)"}},
      {"signature file over 4 KiB",
       manifest,
       padded,
       vendor_only,
       {},
       false,
       {"(signature file)", "more than 4096 bytes", kSignaturePath}},
      {"no signature file (404)",
       manifest,
       std::nullopt,
       vendor_only,
       {},
       false,
       {"(signature file)", "HTTP 404", kSignaturePath}},
      {"rollback: older than the newest accepted",
       manifest,
       valid,
       vendor_only,
       {{vendor_id, kSigned + 1}},
       false,
       {"(rollback)", "key " + vendor_id, vendor_time, std::to_string(kSigned + 1)}},
      {"timestamp more than a day ahead of the clock",
       manifest,
       vendor.Sign(manifest, Comment(kNow + kDay + 1)),
       vendor_only,
       {},
       false,
       {"(future timestamp)", "key " + vendor_id, "timestamp " + std::to_string(kNow + kDay + 1)}},
      {"signed for another file",
       manifest,
       vendor.Sign(manifest, Comment(kSigned, "qv_update.txt.bak")),
       vendor_only,
       {},
       false,
       {"(file name)", "key " + vendor_id, vendor_time, "qv_update.txt.bak"}},
      {"expired",
       manifest,
       vendor.Sign(manifest, Comment(kSigned) + "\texpires:" + std::to_string(kNow)),
       vendor_only,
       {},
       false,
       {"(expired)", "key " + vendor_id, vendor_time}},
  };

  for (const auto& c : cases) {
    server.Put(update::kManifestPath, c.served_manifest);
    if (c.signature) {
      server.Put(kSignaturePath, *c.signature);
    } else {
      server.Put(kSignaturePath, "not here", 404);
    }
    const std::string record = Record(c.remembered);
    Run r(*this, c.keys, record);
    const int file_requests = server.Requests(kFilePath);

    const update::CheckOutcome outcome = update::RunCheck(r.run.context);

    if (!c.accepted) {
      ExpectRefused(r, record, file_requests, c.reason_has, c.what);
      EXPECT_EQ(outcome, (update::CheckOutcome{.kind = update::CheckOutcome::Kind::kFailed,
                                               .reason = r.run.window.status_tool_tip()}))
          << c.what;
      continue;
    }
    ExpectAccepted(r, file_requests, c.what);
    EXPECT_EQ(outcome,
              (update::CheckOutcome{.kind = update::CheckOutcome::Kind::kListed, .listed = 1}))
        << c.what;
    EXPECT_EQ(Remembered(r.dir), std::to_string(kSigned) + " " + Sha256Hex(manifest)) << c.what;
    const platform::IniFile after(r.dir.File(update::kRecordName));
    for (const auto& [id, timestamp] : c.remembered) {
      EXPECT_EQ(after.ReadString("signature:timestamps", id), std::to_string(timestamp))
          << c.what << ": an older updater's entry stays as it was";
    }
  }
}

// One program directory through three checks: what the first accepts is
// remembered and refuses an older manifest later, and the reason shown for
// that refusal goes when the next check starts.
TEST_F(SignedCheckTest,
       ARememberedTimestampRefusesAnOlderManifestAndTheReasonGoesWithTheNextCheck) {
  const MinisignKeyPair vendor;
  const std::string newer = manifest;
  const std::string older = Replaced(manifest, "2024/05/01", "2024/04/01");
  Run r(*this, {KeyOf(vendor)}, Record({}));

  server.Put(update::kManifestPath, newer);
  server.Put(kSignaturePath, vendor.Sign(newer, Comment(kSigned)));
  update::RunCheck(r.run.context);
  ASSERT_EQ(r.run.window.status_text(), "就绪...");
  ASSERT_EQ(Remembered(r.dir), std::to_string(kSigned) + " " + Sha256Hex(newer));

  // The downgrade a network attacker replays, validly signed earlier.
  server.Put(update::kManifestPath, older);
  server.Put(kSignaturePath, vendor.Sign(older, Comment(kSigned - kDay)));
  const std::string record = ReadFileBytes(r.dir.File(update::kRecordName));
  r.run.window.ClearLog();
  update::RunCheck(r.run.context);
  EXPECT_EQ(r.run.window.status_text(), "检测升级文件失败!");
  EXPECT_NE(r.run.window.status_tool_tip().find("(rollback)"), std::string::npos)
      << r.run.window.status_tool_tip();
  EXPECT_EQ(ReadFileBytes(r.dir.File(update::kManifestCopyName)), newer);
  EXPECT_EQ(ReadFileBytes(r.dir.File(update::kRecordName)), record);

  server.Put(update::kManifestPath, newer);
  server.Put(kSignaturePath, vendor.Sign(newer, Comment(kSigned + 60)));
  r.run.window.ClearLog();
  update::RunCheck(r.run.context);
  EXPECT_EQ(r.run.window.status_tool_tip(), "");
  ASSERT_GE(r.run.window.log().size(), 3u);
  EXPECT_EQ(r.run.window.log()[2], "tooltip ") << "cleared as the check starts";
  EXPECT_EQ(Remembered(r.dir), std::to_string(kSigned + 60) + " " + Sha256Hex(newer));
}

// One program directory through a series of checks, as an attacker who kept
// every manifest the vendor published replays them. The releases of app.dll
// all carry the same Date, so only their SHA256 tells them apart and any
// manifest that gets through installs its release again.
TEST_F(SignedCheckTest, NoManifestOlderThanTheNewestAcceptedUnderAnyKeyIsUsedAgain) {
  const MinisignKeyPair a;
  const MinisignKeyPair b;
  const std::vector<MinisignPublicKey> both = {KeyOf(a), KeyOf(b)};
  const auto body = [](int release) { return "app v" + std::to_string(release); };
  const auto manifest_of = [&](int release) {
    const std::string path = "/files/v" + std::to_string(release) + "/app.dll";
    server.Put(path, body(release));
    return "[app]\r\nName=app.dll\r\nDate=2024/05/01\r\nSize=1 KB\r\nURL=" + server.Url(path) +
           "\r\nSHA256=" + Sha256Hex(body(release)) +
           "\r\nBytes=" + std::to_string(body(release).size()) + "\r\n";
  };

  struct Step {
    const MinisignKeyPair* key;
    int release;
    UnixSeconds timestamp;
    bool accepted;
  };
  const struct {
    const char* what;
    std::vector<std::pair<std::string, UnixSeconds>> remembered;  // by an older updater
    std::vector<Step> steps;
  } cases[] = {
      {"key A, then B, then A's manifest again",
       {},
       {{&a, 1, kSigned, true},
        {&b, 2, kSigned + 60, true},
        {&a, 1, kSigned, false},
        {&b, 3, kSigned + 120, true}}},
      {"M1, M2, M1 signed in one second",
       {},
       {{&a, 1, kSigned, true}, {&a, 2, kSigned, false}, {&a, 1, kSigned, true}}},
      {"rotation forward, and the old key still signs newer manifests",
       {},
       {{&a, 1, kSigned, true}, {&b, 2, kSigned + 60, true}, {&a, 3, kSigned + 120, true}}},
      {"an older updater remembered A's timestamp",
       {{IdOf(a), kSigned + 60}},
       {{&b, 1, kSigned, false},
        {&a, 2, kSigned + 60, true},
        {&a, 3, kSigned + 60, false},
        {&a, 2, kSigned + 60, true}}},
  };

  for (const auto& c : cases) {
    Run r(*this, both, Record(c.remembered));
    std::optional<int> installed;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const std::string what = std::string(c.what) + ", step " + std::to_string(i + 1);
      const std::string served = manifest_of(step.release);
      server.Put(update::kManifestPath, served);
      server.Put(kSignaturePath, step.key->Sign(served, Comment(step.timestamp)));
      const std::string copy_before = ReadFileBytes(r.dir.File(update::kManifestCopyName));
      r.run.window.ClearLog();

      update::RunCheck(r.run.context);

      if (step.accepted) {
        EXPECT_EQ(r.run.window.status_tool_tip(), "") << what;
        EXPECT_EQ(ReadFileBytes(r.dir.File(update::kManifestCopyName)), served) << what;
        EXPECT_EQ(Remembered(r.dir), std::to_string(step.timestamp) + " " + Sha256Hex(served))
            << what;
        installed = step.release;
      } else {
        EXPECT_EQ(r.run.window.status_text(), "检测升级文件失败!") << what;
        EXPECT_NE(r.run.window.status_tool_tip().find("(rollback)"), std::string::npos)
            << what << ": " << r.run.window.status_tool_tip();
        EXPECT_EQ(ReadFileBytes(r.dir.File(update::kManifestCopyName)), copy_before) << what;
      }
      if (installed) {
        EXPECT_EQ(ReadFileBytes(r.dir.File("app.dll")), body(*installed)) << what;
      } else {
        EXPECT_FALSE(std::filesystem::exists(r.dir.File("app.dll"))) << what;
      }
    }
  }
}

// A server that answers the manifest and then streams a signature without
// end: the check stops reading it past 4 KiB and refuses.
TEST_F(SignedCheckTest, AnEndlessSignatureIsCutWhileItStreams) {
  const MinisignKeyPair vendor;
  testing_support::LoopbackServer endless;
  std::atomic<std::size_t> sent = 0;
  const std::string served = manifest;
  endless.server().Get(update::kManifestPath,
                       [&served](const httplib::Request&, httplib::Response& response) {
                         response.set_content(served, "text/plain");
                       });
  endless.server().Get(kSignaturePath,
                       [&sent](const httplib::Request&, httplib::Response& response) {
                         response.set_chunked_content_provider(
                             "text/plain", [&sent](std::size_t, httplib::DataSink& sink) {
                               const std::string piece(1024, 'x');
                               if (!sink.write(piece.data(), piece.size())) return false;
                               sent += piece.size();
                               return true;
                             });
                       });
  endless.Start();
  const std::string record = Record({});
  Run r(*this, {KeyOf(vendor)}, record);
  r.run.context.manifest_url = endless.Url(update::kManifestPath);

  update::RunCheck(r.run.context);

  ExpectRefused(r, record, server.Requests(kFilePath), {"(signature file)", "more than 4096 bytes"},
                "endless signature");
  endless.Stop();
  EXPECT_LT(sent.load(), 64u * 1024 * 1024) << "the client went on reading";
}

// A manifest and its signature are two files: two requests that straddle a
// publish meet the old manifest and the new signature. The check fetches
// both once more, meets the new pair and goes on; a pair that still does not
// fit is refused then, after two fetches, not more.
TEST_F(SignedCheckTest, APairThatDoesNotFitIsFetchedOnceMore) {
  const MinisignKeyPair vendor;
  const std::string earlier = "[gone]\r\nName=gone.dll\r\nDate=2024/04/01\r\n";
  for (const bool published_meanwhile : {true, false}) {
    const char* what = published_meanwhile ? "published meanwhile" : "a pair that never fits";
    server.Put(update::kManifestPath, earlier);
    server.Put(kSignaturePath, vendor.Sign(manifest, Comment(kSigned)));
    const int manifest_requests = server.Requests(update::kManifestPath);
    const int signature_requests = server.Requests(kSignaturePath);
    server.SetBeforeAnswer([&](const std::string& path) {
      if (published_meanwhile && path == update::kManifestPath &&
          server.Requests(path) == manifest_requests + 2) {
        server.Put(update::kManifestPath, manifest);
      }
    });
    Run r(*this, {KeyOf(vendor)}, Record({}));
    const int file_requests = server.Requests(kFilePath);

    update::RunCheck(r.run.context);

    if (published_meanwhile) {
      ExpectAccepted(r, file_requests, what);
    } else {
      ExpectRefused(r, Record({}), file_requests, {"(file signature)"}, what);
    }
    EXPECT_EQ(server.Requests(update::kManifestPath), manifest_requests + 2) << what;
    EXPECT_EQ(server.Requests(kSignaturePath), signature_requests + 2) << what;
    server.SetBeforeAnswer({});
  }
}

// The signature is asked for while the manifest is still on its way, not a
// round trip after it: the manifest's answer is held until the signature's
// request has come (or 5 s have passed), and the check is accepted all the
// same, as neither is used before both are in.
TEST_F(SignedCheckTest, TheSignatureIsAskedForTogetherWithTheManifest) {
  const MinisignKeyPair vendor;
  testing_support::LoopbackServer site;
  std::mutex mutex;
  std::condition_variable asked;
  bool signature_asked = false;
  bool asked_while_manifest_held = false;
  const std::string served = manifest;
  const std::string signature = vendor.Sign(manifest, Comment(kSigned));
  site.server().Get(
      update::kManifestPath, [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        asked_while_manifest_held =
            asked.wait_for(lock, std::chrono::seconds(5), [&] { return signature_asked; });
        response.set_content(served, "text/plain");
      });
  site.server().Get(kSignaturePath, [&](const httplib::Request&, httplib::Response& response) {
    {
      const std::lock_guard lock(mutex);
      signature_asked = true;
    }
    asked.notify_all();
    response.set_content(signature, "text/plain");
  });
  // One request per connection: no connection stays open for the server to
  // wait out as it stops.
  site.server().set_keep_alive_max_count(1);
  site.Start();
  Run r(*this, {KeyOf(vendor)}, Record({}));
  r.run.context.manifest_url = site.Url(update::kManifestPath);
  const int file_requests = server.Requests(kFilePath);

  update::RunCheck(r.run.context);

  EXPECT_TRUE(asked_while_manifest_held);
  ExpectAccepted(r, file_requests, "manifest and signature side by side");
  site.Stop();
}

}  // namespace
