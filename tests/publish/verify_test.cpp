#include "publish/verify_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/ini_edit.h"
#include "publish/build_command.h"
#include "publish/names_ignoring_case.h"
#include "publish/publish_error.h"
#include "publish/site_layout.h"
#include "publish/url_text.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/minisign_tool.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

const update::CivilDate kDay{2024, 5, 10};
constexpr update::UnixSeconds kNow = 1715300000;

std::string StoredPath(const PublishFolders& folders, const std::string& bytes,
                       const std::string& base_name) {
  return folders.site + "/files/" + Sha256Hex(bytes) + "/" + base_name;
}

// Replaces a file of the site by other bytes; the release keeps its own, as
// the site's file is a hard link to it.
void Overwrite(const std::string& path, const std::string& bytes) {
  fs::remove(path);
  WriteFileBytes(path, bytes);
}

TEST(PublishVerify, FindsEveryWayASiteDiffersFromItsManifest) {
  const MinisignKeyPair pair;
  const ReleaseFiles release = SampleRelease();
  const std::string& readme = release.at("readme.txt");
  const std::string& application = release.at("kelvane.dll");
  const struct {
    const char* message;
    std::function<void(const PublishFolders&)> spoil;
    std::vector<std::string> problems;  // a part of each line, in order
    bool signature_accepted = true;
  } cases[] = {
      {"a site as published", [](const PublishFolders&) {}, {}},
      {"a changed file",
       [&](const PublishFolders& f) {
         std::string other = readme;
         other[0] = 'm';
         Overwrite(StoredPath(f, readme, "readme.txt"), other);
       },
       {"[File3] readme.txt: ", "readme.txt does not hold the bytes SHA256 names"}},
      {"a file with bytes added",
       [&](const PublishFolders& f) {
         Overwrite(StoredPath(f, application, "kelvane.dll"), application + "x");
       },
       {"[File2] kelvane.dll: ", "kelvane.dll holds 98305 bytes, not Bytes 98304"}},
      {"a missing file",
       [&](const PublishFolders& f) { fs::remove(StoredPath(f, readme, "readme.txt")); },
       {"[File3] readme.txt: ", "readme.txt: No such file or directory"}},
      {"a manifest changed after signing",
       [](const PublishFolders& f) { f.EditManifest("File2", "Date", "2024/5/11"); },
       {"qv_update.txt.minisig: manifest signature refused (file signature)"},
       false},
      {"a missing signature",
       [](const PublishFolders& f) { fs::remove(publish::SignaturePathIn(f.site)); },
       {"qv_update.txt.minisig: missing; the updater refuses the manifest"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    PublishFolders folders;
    folders.WriteRelease(release);
    publish::BuildOptions build = folders.Options();
    build.secret_key = pair.secret_key_file();
    build.public_key = pair.public_key_file();
    Build(build, PinnedSetting(kDay, kNow));
    c.spoil(folders);

    publish::VerifyOptions options{folders.site, pair.public_key_file(), std::nullopt,
                                   folders.Options().date_format};
    const publish::VerifyResult result = Verify(options, PinnedSetting(kDay, kNow));
    EXPECT_TRUE(result.signature_checked);
    // One line per problem; a line may hold several of the parts.
    std::string lines;
    for (const std::string& line : result.problems) lines += line + "\n";
    std::size_t at = 0;
    for (const std::string& part : c.problems) {
      at = lines.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << " in\n" << lines;
    }
    EXPECT_EQ(result.problems.empty(), c.problems.empty()) << lines;
    EXPECT_EQ(result.signature.has_value(), c.signature_accepted);
  }
}

TEST(PublishVerify, FindsSectionsTheUpdaterCannotUse) {
  const struct {
    const char* message;
    const char* key;
    std::string value;
    std::string problem;
  } cases[] = {
      {"no Name", "Name", "", "[File2]: Name is missing"},
      {"a Name the updater refuses", "Name", "..\\kelvane.dll", "the updater refuses this Name"},
      {"the updater's record", "Name", "update.ini",
       "[File2] update.ini: the updater never writes this Name: the updater keeps its own "
       "update.ini"},
      {"the manifest copy, spelled another way", "Name", ".\\TMP.INI",
       "the updater never writes this Name: the updater keeps its own tmp.ini"},
      {"the record with a dot at its end", "Name", "Update.ini.",
       "the updater never writes this Name: the updater keeps its own update.ini"},
      {"the updater's program on Linux", "Name", "./moltaro-updater",
       "the updater never writes this Name: the updater's own program is moltaro-updater"},
      {"the updater's program on Windows, not by its own name", "Name", ".\\Moltaro-Updater.exe",
       "the updater never writes this Name: the updater's own program is moltaro-updater.exe"},
      {"a temporary file of the updater", "Name", "data\\rates.csv.moltaro-updater-a1b2c3.part",
       "the updater never writes this Name: the updater names its temporary files so"},
      {"a Name sharing a record", "Name", "readme_txt",
       "[File3] readme.txt: the updater keeps one record for it and readme_txt"},
      {"a Date in another format", "Date", "10.05.2024", "Date \"10.05.2024\" is no date"},
      {"no Size", "Size", "", "Size is missing"},
      {"a short SHA256", "SHA256", "abc", "SHA256 \"abc\" is not 64 hex digits"},
      {"no Bytes", "Bytes", "", "Bytes is missing"},
      {"a Bytes that is no size", "Bytes", "12 KB", "Bytes \"12 KB\" is not a decimal size"},
      {"an address off the base URL", "URL", "http://elsewhere.invalid/files/x",
       "names no file of the site below " + std::string(kBaseUrl)},
      {"an address leaving the site", "URL", std::string(kBaseUrl) + "files/%2e%2e/x",
       "names no file of the site"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    PublishFolders folders;
    folders.WriteRelease(SampleRelease());
    Build(folders.Options(), PinnedSetting(kDay, kNow));
    // An empty value reads as a key left out.
    folders.EditManifest("File2", c.key, c.value);

    const publish::VerifyOptions options{folders.site, std::nullopt, kBaseUrl,
                                         folders.Options().date_format};
    const publish::VerifyResult result = Verify(options, PinnedSetting(kDay, kNow));
    EXPECT_FALSE(result.signature_checked) << "no key file and no built-in keys";
    ASSERT_FALSE(result.problems.empty());
    bool found = false;
    for (const std::string& line : result.problems)
      found = found || line.find(c.problem) != std::string::npos;
    EXPECT_TRUE(found) << ::testing::PrintToString(result.problems);
  }
}

TEST(PublishVerify, ASiteFolderThatIsNotThereIsAFailure) {
  const TempDir dir;
  const publish::VerifyOptions options{dir.File("nowhere"), std::nullopt, std::nullopt, {}};
  EXPECT_THROW(Verify(options, PinnedSetting(kDay, kNow)), publish::PublishError);
  const publish::VerifyResult empty =
      Verify({dir.path(), std::nullopt, std::nullopt, {}}, PinnedSetting(kDay, kNow));
  ASSERT_EQ(empty.problems.size(), 1u);
  EXPECT_NE(empty.problems[0].find("qv_update.txt: missing"), std::string::npos);
}

}  // namespace
}  // namespace testing_support
