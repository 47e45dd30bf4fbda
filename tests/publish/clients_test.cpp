// Sites for Windows clients: names in code page 936, exactly or not at all,
// and sites for Linux clients as they always were.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "platform/ini_edit.h"
#include "publish/build_command.h"
#include "publish/code_page_936.h"
#include "publish/command_line.h"
#include "publish/publish_error.h"
#include "publish/record_command.h"
#include "publish/site_layout.h"
#include "publish/verify_command.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/code_page_936_names.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

using platform::CodePage;
using publish::Clients;

const update::CivilDate kDay{2024, 5, 10};

// 说明书.txt and data\汇率.csv in code page 936.
const std::string kManualGbk = "\xCB\xB5\xC3\xF7\xCA\xE9.txt";
const std::string kRatesGbk = "data\\\xBB\xE3\xC2\xCA.csv";

ReleaseFiles ChineseRelease() {
  return {{"说明书.txt", "Moltaro 说明\r\n"},
          {"data/汇率.csv", "2024-05-01,CNY,USD,7.2301\n"},
          {"kelvane.dll", "MZ kelvane"}};
}

// The Chinese release published into the folders' site for Windows clients.
publish::BuildOptions PublishForWindows(const PublishFolders& folders) {
  folders.WriteRelease(ChineseRelease());
  publish::BuildOptions options = folders.Options();
  options.clients = Clients::kWindows;
  Build(options, PinnedSetting(kDay));
  return options;
}

// Publishing `release` for Windows clients stops with a line that holds
// `problem` before the site folder is made; for Linux clients it publishes.
void ExpectRefusedForWindowsClientsOnly(const ReleaseFiles& release, const std::string& problem) {
  PublishFolders folders;
  folders.WriteRelease(release);
  publish::BuildOptions options = folders.Options();
  options.clients = Clients::kWindows;
  try {
    Build(options, PinnedSetting(kDay));
    ADD_FAILURE() << "published";
  } catch (const publish::PublishError& error) {
    EXPECT_NE(std::string(error.what()).find(problem), std::string::npos) << error.what();
  }
  EXPECT_FALSE(fs::exists(folders.site)) << "the site folder was made";
  options.clients = Clients::kLinux;
  EXPECT_NO_THROW(Build(options, PinnedSetting(kDay)));
}

// The bytes that Windows' own table gives for these characters (the Windows
// tests hold it to the same ones), and the characters it has no exact
// bytes for.
TEST(PublishCodePage936, TextConvertsExactlyBothWaysOrNotAtAll) {
  for (const CodePage936Name& c : kCodePage936Names) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(publish::CodePage936FromUtf8(c.utf8), c.gbk);
    if (c.gbk) {
      EXPECT_EQ(publish::Utf8FromCodePage936(*c.gbk), c.utf8);
    }
  }
  EXPECT_EQ(publish::CodePage936FromUtf8(""), "");
  EXPECT_EQ(publish::CodePage936FromUtf8("a\xFF"), std::nullopt) << "no UTF-8";
  for (const char* no_text : {"\x81", "abc\xFE", "\xFF", "\x81\x7F"}) {
    EXPECT_EQ(publish::Utf8FromCodePage936(no_text), std::nullopt) << no_text;
  }
}

TEST(PublishClients, ForWindowsClientsNamesAreWrittenInCodePage936) {
  PublishFolders folders;
  PublishForWindows(folders);
  const ReleaseFiles release = ChineseRelease();
  const std::vector<ReadSection> sections = ReadManifest(folders.Manifest(), CodePage::k936);
  ASSERT_EQ(sections.size(), 3u);
  const struct {
    const char* relative;
    std::string name;
    const char* address_name;  // the site's UTF-8 name, percent-encoded
  } expected[] = {{"data/汇率.csv", kRatesGbk, "%E6%B1%87%E7%8E%87.csv"},
                  {"kelvane.dll", "kelvane.dll", "kelvane.dll"},
                  {"说明书.txt", kManualGbk, "%E8%AF%B4%E6%98%8E%E4%B9%A6.txt"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].relative);
    const std::string& bytes = release.at(expected[i].relative);
    const std::string base_name = fs::path(expected[i].relative).filename();
    EXPECT_EQ(sections[i].name, expected[i].name);
    EXPECT_EQ(sections[i].date, "2024/5/10");
    // The site's files keep their UTF-8 names, and the URLs say those.
    EXPECT_EQ(sections[i].url, ContentUrl(kBaseUrl, bytes, expected[i].address_name));
    EXPECT_EQ(ReadFileBytes(folders.site + "/files/" + Sha256Hex(bytes) + "/" + base_name), bytes);
  }
}

// What the command line says and remembers: the names printed in UTF-8, the
// clients kept for the next build and for verify, and the clients' short
// date (zh-CN's yyyy/M/d) when no format is given.
TEST(PublishClients, TheSiteRemembersItsClientsAndVerifyReadsTheirCodePage) {
  PublishFolders folders;
  folders.WriteRelease(ChineseRelease());
  auto run = [](const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = publish::RunCommandLine(args, out, err, PinnedSetting(kDay));
    EXPECT_EQ(status, publish::kExitDone) << err.str();
    return out.str();
  };
  const std::vector<std::string> build = {"build",      "--release",  folders.release, "--site",
                                          folders.site, "--base-url", kBaseUrl};
  std::vector<std::string> for_windows = build;
  for_windows.insert(for_windows.end(), {"--clients", "windows"});
  std::string out = run(for_windows);
  EXPECT_NE(out.find("names in code page 936 for Windows clients, dates as %Y/%-m/%-d"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("added      说明书.txt  "), std::string::npos) << out;
  for (const ReadSection& section : ReadManifest(folders.Manifest(), CodePage::k936)) {
    EXPECT_EQ(section.date, "2024/5/10");
  }

  out = run({"verify", "--site", folders.site});
  EXPECT_NE(out.find(": 3 files as the manifest lists them"), std::string::npos) << out;
  const std::string manifest = folders.Manifest();
  out = run(build);
  EXPECT_NE(out.find("manifest: " + publish::ManifestPathIn(folders.site) + " unchanged"),
            std::string::npos)
      << "a build without --clients goes on for Windows clients:\n"
      << out;
  EXPECT_EQ(folders.Manifest(), manifest);
}

// Names that would reach a Windows client as another name, or as none, stop
// the build, one line naming each file; names that only a byte-by-byte
// reader would confuse are two files.
TEST(PublishClients, NamesWindowsClientsCannotReadExactlyAreRefused) {
  const struct {
    const char* relative;
    const char* problem;
  } cases[] = {
      {"한글.txt",
       "한글.txt: its name holds a character that code page 936 (GBK), in which the Windows "
       "clients read names, cannot hold exactly"},
      {"data/😀.png", "data/😀.png: its name holds a character that code page 936"},
      {"data/ä.txt", "data/ä.txt: its name holds a character that code page 936"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    ReleaseFiles release = ChineseRelease();
    release[c.relative] = "x";
    // Linux clients read UTF-8, which holds every one of them.
    ExpectRefusedForWindowsClientsOnly(release, c.problem);
  }

  // 丄 and 乤 differ in the second byte only, "A" against "a": in code page
  // 936 these are two names, so two records.
  PublishFolders folders;
  folders.WriteRelease({{"丄.txt", "1"}, {"乤.txt", "2"}});
  publish::BuildOptions options = folders.Options();
  options.clients = Clients::kWindows;
  Build(options, PinnedSetting(kDay));
  EXPECT_EQ(ReadManifest(folders.Manifest(), CodePage::k936).size(), 2u);
}

// Names Windows takes for a device, for another file or for no name at all:
// every Windows client would fail them at every run. Linux clients' file
// systems hold them as written.
TEST(PublishClients, NamesWindowsTakesForSomethingElseAreRefusedForWindowsClients) {
  const struct {
    ReleaseFiles added;
    const char* problem;
  } cases[] = {
      {{{"CON", "x"}}, "CON: Windows takes \"CON\" for a device"},
      {{{"nul.txt", "x"}}, "nul.txt: Windows takes \"nul\" for a device"},
      {{{"lib/aux.dll", "x"}}, "lib/aux.dll: Windows takes \"aux\" for a device"},
      {{{"Com7.log", "x"}}, "Com7.log: Windows takes \"Com7\" for a device"},
      {{{"a.txt", "1"}, {"a.txt.", "2"}}, "a.txt.: Windows drops the dots and blanks"},
      {{{"data./x.txt", "x"}}, "data./x.txt: Windows drops the dots and blanks"},
      {{{"what?.txt", "x"}}, "what?.txt: Windows forbids the character \"?\""},
      {{{"tab\tname", "x"}}, "tab\\x09name: Windows forbids control characters"},
      {{{"MOLTAR~1.EXE", "x"}}, "MOLTAR~1.EXE: it has the shape of a short (8.3) name"},
      {{{"Д.txt", "1"}, {"д.txt", "2"}}, "д.txt: Windows takes it and Д.txt for one file"},
      {{{"DATA", "x"}}, "DATA: Windows takes it and the folder data for one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    ReleaseFiles release = ChineseRelease();
    release.insert(c.added.begin(), c.added.end());
    ExpectRefusedForWindowsClientsOnly(release, c.problem);
  }
}

// A manifest for Windows clients, edited by hand: verify finds the Names
// the Windows updater cannot read or would confuse with another, and shows the
// others in UTF-8.
TEST(PublishClients, VerifyFindsNamesWindowsClientsCannotRead) {
  const struct {
    std::string name;
    const char* problem;  // how its one line begins
  } cases[] = {
      {"\xCB\xB5\x81", "[File3] \xCB\xB5\x81: Name is no text in code page 936"},
      {"data\\\xBB\xE3\xC2\xCA.CSV",
       "[File3] data\\汇率.CSV: the updater keeps one record for "
       "it and data\\汇率.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    PublishFolders folders;
    const publish::BuildOptions options = PublishForWindows(folders);
    const std::string path = publish::ManifestPathIn(folders.site);
    WriteFileBytes(path, platform::ini::WithValue(ReadFileBytes(path), "File3", "Name", c.name,
                                                  CodePage::k936));
    const publish::VerifyResult result = publish::Verify(
        {folders.site, std::nullopt, std::nullopt, options.date_format, Clients::kWindows},
        PinnedSetting(kDay));
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].rfind(c.problem, 0), 0u) << result.problems[0];
  }
}

// In code page 936 the second bytes of "乗" and "孿" are the byte of "\",
// which the updater does not take for a separator inside a character: such
// names are published, verified and recorded under the folders they say.
TEST(PublishClients, NamesWithTheByteOfABackslashInACharacterArePublishedForWindows) {
  PublishFolders folders;
  const ReleaseFiles release = {{"乗.dll", "MZ 乗"}, {"sub/孿生.txt", "孿生"}};
  folders.WriteRelease(release);
  publish::BuildOptions options = folders.Options();
  options.clients = Clients::kWindows;
  Build(options, PinnedSetting(kDay));
  const std::vector<ReadSection> sections = ReadManifest(folders.Manifest(), CodePage::k936);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].name, "sub\\\x8C\x5C\xC9\xFA.txt");
  EXPECT_EQ(sections[1].name, "\x81\x5C.dll");
  const publish::VerifyResult verified = publish::Verify(
      {folders.site, std::nullopt, std::nullopt, options.date_format, Clients::kWindows},
      PinnedSetting(kDay));
  EXPECT_EQ(verified.problems, std::vector<std::string>{});

  const TempDir install;
  fs::create_directory(install.File("sub"));
  for (const auto& [relative, bytes] : release) WriteFileBytes(install.File(relative), bytes);
  const publish::RecordResult recorded = publish::WriteInstallRecord(
      {folders.site, install.path(), options.date_format, Clients::kWindows});
  EXPECT_EQ(recorded.recorded, (std::vector<std::string>{sections[0].name, sections[1].name}));
  EXPECT_EQ(recorded.left_out, std::vector<std::string>{});
}

// The record an installer ships for Windows clients: the files laid out
// here under their UTF-8 names, the sections under the code page 936 names
// the Windows updater looks them up by.
TEST(PublishClients, AnInstallRecordForWindowsClientsIsInCodePage936) {
  PublishFolders folders;
  const publish::BuildOptions options = PublishForWindows(folders);
  const TempDir install;
  WriteFileBytes(install.File("说明书.txt"), ChineseRelease().at("说明书.txt"));

  const publish::RecordResult result = publish::WriteInstallRecord(
      {folders.site, install.path(), options.date_format, Clients::kWindows});
  EXPECT_EQ(result.recorded, std::vector<std::string>{kManualGbk});
  ASSERT_EQ(result.left_out.size(), 2u);
  EXPECT_EQ(result.left_out[0].rfind("data\\汇率.csv: not installed", 0), 0u) << result.left_out[0];
  const std::string record = ReadFileBytes(install.File("update.ini"));
  EXPECT_EQ(record.rfind("[\xCB\xB5\xC3\xF7\xCA\xE9_txt]\r\nDate=2024/5/10\r\nSHA256=", 0), 0u)
      << record;
}

// For Linux clients, with --clients linux or without the option, the
// manifest is what it always was: UTF-8 names, byte for byte.
TEST(PublishClients, ForLinuxClientsTheManifestStaysAsItWas) {
  PublishFolders folders;
  folders.WriteRelease(ChineseRelease());
  Build(folders.Options(), PinnedSetting(kDay));
  const std::string by_default = folders.Manifest();
  const std::vector<ReadSection> sections = ReadManifest(by_default);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].name, "data\\汇率.csv");
  EXPECT_EQ(sections[2].name, "说明书.txt");
  EXPECT_EQ(sections[2].text,
            "[File3]\r\nName=说明书.txt\r\nDate=2024/5/10\r\nSize=16 B\r\nURL=" + sections[2].url +
                "\r\nSHA256=" + sections[2].sha256 + "\r\nBytes=16\r\n");

  PublishFolders linux_folders;
  linux_folders.WriteRelease(ChineseRelease());
  publish::BuildOptions options = linux_folders.Options();
  options.clients = Clients::kLinux;
  Build(options, PinnedSetting(kDay));
  EXPECT_EQ(linux_folders.Manifest(), by_default);
}

}  // namespace
}  // namespace testing_support
