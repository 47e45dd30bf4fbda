#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "publish/build_command.h"
#include "publish/minisign_signer.h"
#include "publish/record_command.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/zstd_bodies.h"
#include "tests/update/check_pass_fixture.h"
#include "update/built_in_names.h"
#include "update/record.h"
#include "update/update_check.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// A site folder served as static files by the in-process server, which
// notes every path asked for.
class StaticSite {
 public:
  explicit StaticSite(const std::string& folder) {
    server_.server().set_mount_point("/", folder);
    // Noted before the answer goes out, so a client never sees an answer
    // whose request is not on the list yet.
    server_.server().set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response&) {
          const std::lock_guard lock(mutex_);
          requested_.push_back(request.path);
          return httplib::Server::HandlerResponse::Unhandled;
        });
    server_.Start();
  }

  std::string BaseUrl() const { return server_.Url("/"); }
  std::string ManifestUrl() const { return server_.Url(update::kManifestPath); }
  std::vector<std::string> TakeRequested() {
    const std::lock_guard lock(mutex_);
    return std::exchange(requested_, {});
  }

 private:
  LoopbackServer server_;
  std::mutex mutex_;
  std::vector<std::string> requested_;
};

// The engine's check and pass against the site, into the program folder,
// by an updater that trusts the key.
void CheckAndInstall(const StaticSite& site, const TempDir& program, const MinisignKeyPair& key,
                     FakeWindow& window,
                     platform::CodePage code_page = platform::CodePage::kSingleByte) {
  platform::HttpClient http;
  std::ostringstream reasons;
  update::UpdateContext context{window, http, program.dir(), site.ManifestUrl(), TestDates()};
  context.code_page = code_page;
  // A client in code page 936 makes its names of that code page, not UTF-8.
  if (code_page == platform::CodePage::k936) context.names_in_utf8 = false;
  context.trusted_keys = {publish::ReadPublicKeyFile(key.public_key_file())};
  context.reasons = &reasons;
  window.button2_context = &context;
  update::RunCheck(context);
  EXPECT_EQ(reasons.str(), "") << "the check refused the manifest";
}

// Publishing the folders' release into the served site, signed by vendor.
publish::BuildOptions SignedFor(const StaticSite& site, const PublishFolders& folders,
                                const MinisignKeyPair& vendor) {
  publish::BuildOptions options = folders.Options();
  options.base_url = site.BaseUrl();
  options.secret_key = vendor.secret_key_file();
  options.public_key = vendor.public_key_file();
  return options;
}

TEST(PublishRoundTrip, TheUpdaterInstallsWhatWasPublishedAndLaterOnlyWhatChanged) {
  const MinisignKeyPair vendor;
  PublishFolders folders;
  fs::create_directory(folders.site);
  StaticSite site(folders.site);
  const TempDir program;
  // The updater makes no folders: the installed program has its data folder.
  fs::create_directory(program.File("data"));

  ReleaseFiles release = SampleRelease();
  folders.WriteRelease(release);
  const publish::BuildOptions options = SignedFor(site, folders, vendor);
  Build(options, PinnedSetting({2024, 5, 9}, 1715200000));

  FakeWindow first;
  CheckAndInstall(site, program, vendor, first);
  EXPECT_EQ(first.RowStatuses(), (std::vector<std::string>{"完成", "完成", "完成"}));
  for (const auto& [relative, bytes] : release) {
    EXPECT_EQ(ReadFileBytes(program.File(relative)), bytes) << relative;
  }
  const platform::IniFile record(program.File(update::kRecordName));
  for (const char* key : {"data\\rates_csv", "kelvane_dll", "readme_txt"}) {
    EXPECT_EQ(update::ReadDate(record, key, "Date", 0, TestDates()),
              update::DayCountOf({2024, 5, 9}))
        << key;
  }
  // Files that shrink travel as their compressed copies, the rest plain.
  const std::vector<std::string> requested = site.TakeRequested();
  std::vector<std::string> expected_files = {
      "/files/" + Sha256Hex(release["data/rates.csv"]) + "/rates.csv.zst",
      "/files/" + Sha256Hex(release["kelvane.dll"]) + "/kelvane.dll.zst",
      "/files/" + Sha256Hex(release["readme.txt"]) + "/readme.txt"};
  ASSERT_EQ(requested.size(), 5u);
  // Fetched side by side: in any order.
  std::vector<std::string> files(requested.begin() + 2, requested.end());
  std::sort(files.begin(), files.end());
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(files, expected_files);

  // A day later the read-me changes: only it is listed and fetched, as the
  // patch from the version installed.
  const std::string first_readme = release["readme.txt"];
  release["readme.txt"] = "Moltaro bookkeeping, with the new exchange rates\r\n";
  folders.WriteRelease(release);
  Build(options, PinnedSetting({2024, 5, 10}, 1715300000));

  FakeWindow second;
  CheckAndInstall(site, program, vendor, second);
  ASSERT_EQ(second.rows().size(), 1u);
  EXPECT_EQ(second.rows()[0].caption, "readme.txt");
  EXPECT_EQ(second.RowStatuses(), (std::vector<std::string>{"完成"}));
  // The manifest and its signature are asked for together, in either order,
  // and only then the one changed file.
  std::vector<std::string> asked = site.TakeRequested();
  ASSERT_EQ(asked.size(), 3u);
  std::sort(asked.begin(), asked.begin() + 2);
  EXPECT_EQ(asked, (std::vector<std::string>{
                       update::kManifestPath, std::string(update::kManifestPath) + ".minisig",
                       "/files/" + Sha256Hex(release["readme.txt"]) + "/readme.txt.from-" +
                           Sha256Hex(first_readme) + ".zstpatch"}));
  for (const auto& [relative, bytes] : release) {
    EXPECT_EQ(ReadFileBytes(program.File(relative)), bytes) << relative;
  }
}

// An installer ships the release's files with the record `record` wrote for
// them: the updater's first check lists only what the installer did not lay
// out as released (one file edited, one missing), and nothing else.
TEST(PublishRoundTrip, AnInstallWithItsRecordListsOnlyWhatItLacks) {
  const MinisignKeyPair vendor;
  PublishFolders folders;
  fs::create_directory(folders.site);
  StaticSite site(folders.site);
  const ReleaseFiles release = SampleRelease();
  folders.WriteRelease(release);
  const publish::BuildOptions options = SignedFor(site, folders, vendor);
  Build(options, PinnedSetting({2024, 5, 9}, 1715200000));

  const TempDir program;
  fs::create_directory(program.File("data"));
  WriteFileBytes(program.File("kelvane.dll"), release.at("kelvane.dll"));
  WriteFileBytes(program.File("readme.txt"), "an older read-me");
  const publish::RecordResult result =
      publish::WriteInstallRecord({folders.site, program.path(), options.date_format});
  EXPECT_EQ(result.recorded, std::vector<std::string>{"kelvane.dll"});
  ASSERT_EQ(result.left_out.size(), 2u);
  EXPECT_EQ(result.left_out[0].rfind("data\\rates.csv: not installed", 0), 0u)
      << result.left_out[0];
  EXPECT_EQ(result.left_out[1],
            "readme.txt: the installed file holds other bytes than the release's");

  FakeWindow window;
  CheckAndInstall(site, program, vendor, window);
  std::vector<std::string> listed;
  for (const update::UpdateRow& row : window.rows()) listed.push_back(row.caption);
  EXPECT_EQ(listed, (std::vector<std::string>{"data\\rates.csv", "readme.txt"}));
}

// An updater from before compressed copies and patches reads a section's
// Name, Date, Size, URL, SHA256 and Bytes alone: the window it fills keeps
// nothing else.
class EarlierUpdaterWindow : public FakeWindow {
 public:
  void AppendRow(const update::UpdateRow& row) override {
    update::UpdateRow earlier = row;
    earlier.zstd_url = earlier.zstd_bytes = "";
    earlier.patch_base = earlier.patch_url = earlier.patch_bytes = "";
    FakeWindow::AppendRow(earlier);
  }
};

// Both views of a site whose second release offers patches: the one that
// knows them fetches the patches, the earlier one passes over the keys it
// does not know and fetches the plain files; both install the same files.
TEST(PublishRoundTrip, AnEarlierUpdaterPassesOverThePatchKeysAndFetchesThePlainFiles) {
  const MinisignKeyPair vendor;
  PublishFolders folders;
  fs::create_directory(folders.site);
  StaticSite site(folders.site);
  ReleaseFiles release = {{"kelvane.dll", Ledger(20000, 3)}, {"readme.txt", "Moltaro\r\n"}};
  folders.WriteRelease(release);
  const publish::BuildOptions options = SignedFor(site, folders, vendor);
  Build(options, PinnedSetting({2024, 5, 9}, 1715200000));
  const ReleaseFiles first = release;
  release["kelvane.dll"] = Edited(first.at("kelvane.dll"));
  folders.WriteRelease(release);
  Build(options, PinnedSetting({2024, 5, 10}, 1715300000));
  const std::string patch_path = "/files/" + Sha256Hex(release.at("kelvane.dll")) +
                                 "/kelvane.dll.from-" + Sha256Hex(first.at("kelvane.dll")) +
                                 ".zstpatch";
  ASSERT_NE(folders.Manifest().find(patch_path.substr(1)), std::string::npos);

  const struct {
    const char* message;
    bool earlier;
    std::string fetched;
  } cases[] = {
      {"this updater", false, patch_path},
      {"an earlier updater", true,
       "/files/" + Sha256Hex(release.at("kelvane.dll")) + "/kelvane.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const TempDir program;
    for (const auto& [relative, bytes] : first) WriteFileBytes(program.File(relative), bytes);
    WriteFileBytes(program.File(update::kRecordName),
                   "[kelvane_dll]\r\nDate=2024/05/09\r\n[readme_txt]\r\nDate=2024/05/09\r\n");
    site.TakeRequested();
    EarlierUpdaterWindow earlier_window;
    FakeWindow window;
    CheckAndInstall(site, program, vendor, c.earlier ? earlier_window : window);
    const std::vector<std::string> asked = site.TakeRequested();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked.back(), c.fetched);
    for (const auto& [relative, bytes] : release) {
      EXPECT_EQ(ReadFileBytes(program.File(relative)), bytes) << relative;
    }
  }
}

// A site for Windows clients, read as they read it: the manifest and the
// record in code page 936 (the Windows updater then names its files through
// MultiByteToWideChar; a Linux client in a GBK locale, as here, uses the
// bytes). The Chinese names arrive as their code page 936 bytes, and a
// second check finds nothing newer.
TEST(PublishRoundTrip, AWindowsClientsSiteInstallsItsNamesInCodePage936) {
  const MinisignKeyPair vendor;
  PublishFolders folders;
  fs::create_directory(folders.site);
  StaticSite site(folders.site);
  const ReleaseFiles release = {{"说明书.txt", "Moltaro 说明\r\n"}, {"kelvane.dll", "MZ kelvane"}};
  folders.WriteRelease(release);
  publish::BuildOptions options = SignedFor(site, folders, vendor);
  options.clients = publish::Clients::kWindows;
  Build(options, PinnedSetting({2024, 5, 9}, 1715200000));

  const TempDir program;
  FakeWindow first;
  CheckAndInstall(site, program, vendor, first, platform::CodePage::k936);
  const std::string manual = "\xCB\xB5\xC3\xF7\xCA\xE9.txt";  // 说明书.txt
  ASSERT_EQ(first.rows().size(), 2u);
  EXPECT_EQ(first.rows()[1].caption, manual);
  EXPECT_EQ(first.RowStatuses(), (std::vector<std::string>{"完成", "完成"}));
  EXPECT_EQ(ReadFileBytes(program.File(manual)), release.at("说明书.txt"));
  const platform::IniFile record(program.File(update::kRecordName), platform::CodePage::k936);
  EXPECT_EQ(update::ReadDate(record, "\xCB\xB5\xC3\xF7\xCA\xE9_txt", "Date", 0, TestDates()),
            update::DayCountOf({2024, 5, 9}));

  FakeWindow second;
  CheckAndInstall(site, program, vendor, second, platform::CodePage::k936);
  EXPECT_TRUE(second.rows().empty());
}

// A client of the site that trusts these keys, with the updater's program
// in its folder: its check and pass, and what the check said.
struct RotationClient {
  std::string CheckAndInstall(const StaticSite& site,
                              const std::vector<const MinisignKeyPair*>& keys) {
    FakeWindow window;
    platform::HttpClient http;
    std::ostringstream reasons;
    update::UpdateContext context{window, http, program.dir(), site.ManifestUrl(), TestDates()};
    context.program_name = "moltaro-updater";
    for (const MinisignKeyPair* key : keys) {
      context.trusted_keys.push_back(publish::ReadPublicKeyFile(key->public_key_file()));
    }
    context.reasons = &reasons;
    window.button2_context = &context;
    update::RunCheck(context);
    return reasons.str();
  }
  TempDir program;
};

// Keys change as the vendor's guide says: an updater that trusts both keys
// travels first, signed by the old key; a client that took it goes on with
// the new key's releases, one that missed it is told why in one line.
TEST(PublishRoundTrip, KeysChangeThroughAnUpdaterThatTrustsBoth) {
  const MinisignKeyPair old_key;
  const MinisignKeyPair new_key;
  PublishFolders folders;
  fs::create_directory(folders.site);
  StaticSite site(folders.site);
  RotationClient took_it;
  RotationClient missed_it;
  ReleaseFiles release = {{"readme.txt", "first"},
                          {"moltaro-updater", UpdaterTrusting("1", {&old_key})}};
  folders.WriteRelease(release);
  Build(SignedFor(site, folders, old_key), PinnedSetting({2024, 5, 9}, 1715200000));
  for (RotationClient* client : {&took_it, &missed_it}) {
    WriteFileBytes(client->program.File("moltaro-updater"), "the updater before the first");
    EXPECT_EQ(client->CheckAndInstall(site, {&old_key}), "");
  }

  release["moltaro-updater"] = UpdaterTrusting("2", {&old_key, &new_key});
  folders.WriteRelease(release);
  Build(SignedFor(site, folders, old_key), PinnedSetting({2024, 5, 10}, 1715300000));
  EXPECT_EQ(took_it.CheckAndInstall(site, {&old_key}), "");
  EXPECT_EQ(ReadFileBytes(took_it.program.File("moltaro-updater")), release["moltaro-updater"]);

  release["readme.txt"] = "signed by the new key";
  folders.WriteRelease(release);
  const publish::BuildResult rotated =
      Build(SignedFor(site, folders, new_key), PinnedSetting({2024, 5, 11}, 1715400000));
  ASSERT_TRUE(rotated.key_change);
  EXPECT_TRUE(rotated.key_change->current_updater_trusts_it);

  // The next start of the updater that took the second release trusts both.
  EXPECT_EQ(took_it.CheckAndInstall(site, {&old_key, &new_key}), "");
  EXPECT_EQ(ReadFileBytes(took_it.program.File("readme.txt")), "signed by the new key");
  const std::string told = missed_it.CheckAndInstall(site, {&old_key});
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  EXPECT_NE(told.find("the vendor changed keys"), std::string::npos) << told;
  EXPECT_EQ(ReadFileBytes(missed_it.program.File("readme.txt")), "first");
}

}  // namespace
}  // namespace testing_support
