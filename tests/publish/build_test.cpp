/*
 * Runs publish::Build end to end on release folders that the PublishFolders fixture writes. Each
 * test then reads back the manifest, the content-addressed files under the site's files folder and
 * the BuildResult. Every build is pinned to a known day. A second build on the next day shows
 * which sections stay byte for byte, which move to a new address and which take the new date.
 * Other tests check that refused entries or folders throw before the site folder exists, that a
 * build across file systems copies rather than clones, and that a progress stream gets the bar.
 */
#include "publish/build_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "publish/date_format_option.h"
#include "publish/publish_error.h"
#include "publish/site_layout.h"
#include "tests/publish/publish_fixture.h"
#include "update/dates.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

using publish::Build;
using publish::FileChange;

// Two days in a row, so that a second build can show which sections take the new date and which
// keep the old one.
const update::CivilDate kFirstDay{2024, 5, 10};
const update::CivilDate kSecondDay{2024, 5, 11};

// Tells a stored file from a hard link to the release file by inode number; if stat fails, that is
// recorded as a test failure and the result is 0.
ino_t InodeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Keeps only the kind of change and the name, in the order Build reports them, so a result can be
// compared with a plain vector of pairs.
std::vector<std::pair<FileChange, std::string>> Changes(const publish::BuildResult& result) {
  std::vector<std::pair<FileChange, std::string>> changes;
  for (const auto& change : result.changes) changes.emplace_back(change.change, change.name);
  return changes;
}

TEST(PublishBuild, AFirstPublishListsEveryFileAtItsContentAddress) {
  PublishFolders folders;
  const ReleaseFiles release = SampleRelease();
  folders.WriteRelease(release);
  // PinnedSetting fixes the day that Build puts in the Date of each new section.
  const publish::BuildResult result = Build(folders.Options(), PinnedSetting(kFirstDay));

  const std::vector<ReadSection> sections = ReadManifest(folders.Manifest());
  // SampleRelease holds three files, one of them in a subfolder.
  ASSERT_EQ(sections.size(), 3u);
  // In the byte order of the paths; "\" between folders.
  const struct {
    const char* relative;
    const char* name;
    const char* size;
  } expected[] = {{"data/rates.csv", "data\\rates.csv", "52 B"},
                  {"kelvane.dll", "kelvane.dll", "96.0 KB"},
                  {"readme.txt", "readme.txt", "21 B"}};
  // The sections are numbered File1, File2, File3 in the same order as the table.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& e = expected[i];
    SCOPED_TRACE(e.relative);
    const std::string& bytes = release.at(e.relative);
    const std::string base_name = fs::path(e.relative).filename();
    EXPECT_EQ(sections[i].section, "File" + std::to_string(i + 1));
    EXPECT_EQ(sections[i].name, e.name);
    EXPECT_EQ(sections[i].date, "2024/5/10");
    EXPECT_EQ(sections[i].size, e.size);
    // ContentUrl builds the expected address from the base URL, the bytes and the base name, the
    // same inputs that the stored path below is made of.
    EXPECT_EQ(sections[i].url, ContentUrl(kBaseUrl, bytes, base_name));
    EXPECT_EQ(sections[i].sha256, Sha256Hex(bytes));
    EXPECT_EQ(sections[i].bytes, std::to_string(bytes.size()));
    // The site holds the bytes at the address in a file of its own: editing
    // the release in place, as "cp new release/file" does, leaves it.
    const std::string stored = folders.site + "/files/" + Sha256Hex(bytes) + "/" + base_name;
    EXPECT_EQ(ReadFileBytes(stored), bytes);
    // A different inode means the stored file is a copy or a clone and not a hard link, which an
    // edit in place would change as well.
    EXPECT_NE(InodeOf(stored), InodeOf(folders.release + "/" + e.relative));
    WriteFileBytes(folders.release + "/" + e.relative, "edited in place");
    EXPECT_EQ(ReadFileBytes(stored), bytes);
  }
  // Pins the whole first section, including field order and CRLF line ends; the compressed copy's
  // URL is the plain URL with ".zst" added.
  EXPECT_EQ(
      sections[0].text,
      "[File1]\r\nName=data\\rates.csv\r\nDate=2024/5/10\r\nSize=52 B\r\nURL=" + sections[0].url +
          "\r\nSHA256=" + sections[0].sha256 + "\r\nBytes=52\r\nZstdURL=" + sections[0].url +
          ".zst\r\nZstdBytes=" + sections[0].zstd_bytes + "\r\n");
  // Whether a file is cloned or copied depends on the file system, but the two counts together
  // must cover all three files.
  EXPECT_EQ(result.cloned + result.copied, 3u);
  EXPECT_TRUE(result.manifest_written);
  EXPECT_EQ(Changes(result), (std::vector<std::pair<FileChange, std::string>>{
                                 {FileChange::kAdded, "data\\rates.csv"},
                                 {FileChange::kAdded, "kelvane.dll"},
                                 {FileChange::kAdded, "readme.txt"}}));
  // The options from the fixture give no secret key, so no signature is written.
  EXPECT_EQ(folders.Signature(), "") << "nothing signs without --sign";
}

// A new updater ships in the release folder under the name it is installed
// by, and is listed like any file: its SHA256 and Bytes are what lets a
// client replace its own program with it.
TEST(PublishBuild, TheUpdatersProgramIsListedLikeAnyFile) {
  PublishFolders folders;
  // Neither program is in a folder, so each Name in the manifest is also the key into the release
  // map.
  const ReleaseFiles release = {{"moltaro-updater", "the Linux updater"},
                                {"moltaro-updater.exe", "the Windows updater"}};
  folders.WriteRelease(release);
  Build(folders.Options(), PinnedSetting(kFirstDay));

  const std::vector<ReadSection> sections = ReadManifest(folders.Manifest());
  ASSERT_EQ(sections.size(), 2u);
  for (const ReadSection& section : sections) {
    SCOPED_TRACE(section.name);
    const std::string& bytes = release.at(section.name);
    EXPECT_EQ(section.sha256, Sha256Hex(bytes));
    EXPECT_EQ(section.bytes, std::to_string(bytes.size()));
  }
}

// How a file's section looks after the second publish.
enum class Expect {
  kKept,        // byte for byte as the first publish wrote it
  kNewAddress,  // as it was, but for a URL below the new base URL
  kNewVersion,  // dated the second day, at its new content's address
};

TEST(PublishBuild, ASecondPublishChangesOnlyWhatChanged) {
  const ReleaseFiles first = SampleRelease();
  ReleaseFiles changed_readme = first;
  // Only the readme's bytes change here; the other variants remove one file or add one two folders
  // deep.
  changed_readme["readme.txt"] = "Moltaro bookkeeping, second edition\r\n";
  ReleaseFiles without_rates = first;
  without_rates.erase("data/rates.csv");
  ReleaseFiles with_new_tool = first;
  with_new_tool["tools/convert/table.bin"] = "a new file in new folders";
  constexpr char kNewBase[] = "https://cdn.example.invalid/moltaro/";

  const struct {
    const char* message;
    ReleaseFiles second;
    const char* base;
    // Every Name of the new manifest, in its order.
    std::vector<std::pair<std::string, Expect>> sections;
    // Unlike sections, the changes also list removed names, all in byte order.
    std::vector<std::pair<FileChange, std::string>> changes;
  } cases[] = {
      {"nothing changed",
       first,
       kBaseUrl,
       {{"data\\rates.csv", Expect::kKept},
        {"kelvane.dll", Expect::kKept},
        {"readme.txt", Expect::kKept}},
       {{FileChange::kUnchanged, "data\\rates.csv"},
        {FileChange::kUnchanged, "kelvane.dll"},
        {FileChange::kUnchanged, "readme.txt"}}},
      {"one file changed",
       changed_readme,
       kBaseUrl,
       {{"data\\rates.csv", Expect::kKept},
        {"kelvane.dll", Expect::kKept},
        {"readme.txt", Expect::kNewVersion}},
       {{FileChange::kUnchanged, "data\\rates.csv"},
        {FileChange::kUnchanged, "kelvane.dll"},
        {FileChange::kChanged, "readme.txt"}}},
      {"a file removed",
       without_rates,
       kBaseUrl,
       {{"kelvane.dll", Expect::kKept}, {"readme.txt", Expect::kKept}},
       {{FileChange::kRemoved, "data\\rates.csv"},
        {FileChange::kUnchanged, "kelvane.dll"},
        {FileChange::kUnchanged, "readme.txt"}}},
      {"a new file in new folders follows the earlier sections",
       with_new_tool,
       kBaseUrl,
       {{"data\\rates.csv", Expect::kKept},
        {"kelvane.dll", Expect::kKept},
        {"readme.txt", Expect::kKept},
        {"tools\\convert\\table.bin", Expect::kNewVersion}},
       {{FileChange::kUnchanged, "data\\rates.csv"},
        {FileChange::kUnchanged, "kelvane.dll"},
        {FileChange::kUnchanged, "readme.txt"},
        {FileChange::kAdded, "tools\\convert\\table.bin"}}},
      {"a new base URL moves every address and keeps every date",
       first,
       kNewBase,
       {{"data\\rates.csv", Expect::kNewAddress},
        {"kelvane.dll", Expect::kNewAddress},
        {"readme.txt", Expect::kNewAddress}},
       {{FileChange::kUnchanged, "data\\rates.csv"},
        {FileChange::kUnchanged, "kelvane.dll"},
        {FileChange::kUnchanged, "readme.txt"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    PublishFolders folders;
    folders.WriteRelease(first);
    // Every case starts again from the same first build on the first day, then builds its own
    // second release on the next day.
    Build(folders.Options(), PinnedSetting(kFirstDay));
    const std::string first_manifest = folders.Manifest();
    const std::vector<ReadSection> before = ReadManifest(first_manifest);

    folders.WriteRelease(c.second);
    publish::BuildOptions options = folders.Options();
    options.base_url = c.base;
    const publish::BuildResult result = Build(options, PinnedSetting(kSecondDay));
    const std::string manifest = folders.Manifest();
    const std::vector<ReadSection> after = ReadManifest(manifest);

    EXPECT_EQ(Changes(result), c.changes);
    ASSERT_EQ(after.size(), c.sections.size());
    bool all_kept = true;
    for (std::size_t i = 0; i < after.size(); ++i) {
      const auto& [name, expect] = c.sections[i];
      SCOPED_TRACE(name);
      EXPECT_EQ(after[i].name, name);
      // all_kept stays true only while every expected section is kKept.
      all_kept = all_kept && expect == Expect::kKept;
      if (expect == Expect::kKept) {
        EXPECT_EQ(after[i].text, SectionNamed(before, name).text);
        continue;
      }
      std::string relative = name;
      // Turns the manifest's "\" separators back into the release's "/" to look up the bytes.
      std::replace(relative.begin(), relative.end(), '\\', '/');
      const std::string& bytes = c.second.at(relative);
      // Only a moved section keeps its earlier date; a new version has no earlier section to
      // compare with.
      const ReadSection earlier =
          expect == Expect::kNewAddress ? SectionNamed(before, name) : ReadSection{};
      EXPECT_EQ(after[i].date, expect == Expect::kNewAddress ? earlier.date : "2024/5/11");
      EXPECT_EQ(after[i].url, ContentUrl(c.base, bytes, fs::path(relative).filename()));
      EXPECT_EQ(after[i].sha256, Sha256Hex(bytes));
      EXPECT_EQ(after[i].bytes, std::to_string(bytes.size()));
      EXPECT_EQ(ReadFileBytes(folders.site + "/files/" + Sha256Hex(bytes) + "/" +
                              fs::path(relative).filename().string()),
                bytes);
    }
    // The size check leaves out the removal case, where every listed section is kept but one
    // section has gone, so the manifest must change.
    if (all_kept && after.size() == before.size()) {
      EXPECT_EQ(manifest, first_manifest);
      EXPECT_FALSE(result.manifest_written) << "an unchanged manifest is not rewritten";
    }
    // Every byte the first release published stays at its address.
    for (const auto& [relative, bytes] : first) {
      // This holds in the removal and change cases too: the first release's content folders are
      // still there after the second build.
      EXPECT_EQ(ReadFileBytes(folders.site + "/files/" + Sha256Hex(bytes) + "/" +
                              fs::path(relative).filename().string()),
                bytes)
          << relative;
    }
  }
}

TEST(PublishBuild, DatesAreWrittenAsTheClientsOfTheFormatReadThem) {
  const struct {
    const char* option;
    const char* date;
    const char* client_pattern;  // the date pattern of such a client's locale
  } cases[] = {
      {"zh_CN", "2024/5/10", "%Y年%m月%d日"},
      {"en_US", "05/10/2024", "%m/%d/%Y"},
      {"%d.%m.%Y", "10.05.2024", "%d.%m.%Y"},
      {"%-d/%-m/%y", "10/5/24", "%d/%m/%y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    PublishFolders folders;
    folders.WriteRelease(SampleRelease());
    publish::BuildOptions options = folders.Options();
    // Options are either a locale name or a pattern, and the result is dereferenced, so every
    // option here must parse.
    options.date_format = *publish::ParseDateFormatOption(c.option);
    Build(options, PinnedSetting(kFirstDay));
    // The client pairs its locale's pattern with a fixed day count; reading each written date must
    // give the first day's count, even for the unpadded day and month of the last option.
    const update::DateSettings client{update::ShortDateFormat::FromPattern(c.client_pattern), [] {
                                        return update::DayCountOf({2030, 1, 1});
                                      }};
    for (const ReadSection& section : ReadManifest(folders.Manifest())) {
      EXPECT_EQ(section.date, c.date);
      EXPECT_EQ(update::TryTextToDate(section.date, client), update::DayCountOf(kFirstDay));
    }
  }
}

TEST(PublishBuild, EntriesThatCannotBePublishedStopItBeforeAnythingIsWritten) {
  const struct {
    const char* message;
    std::function<void(const std::string& release)> add;
    const char* problem;  // what the one line says, after the entry's path
  } cases[] = {
      {"a symbolic link to a file",
       [](const std::string& release) { fs::create_symlink("readme.txt", release + "/link.txt"); },
       "link.txt: a symbolic link; only regular files are published"},
      {"a symbolic link to a folder",
       [](const std::string& release) { fs::create_directory_symlink("data", release + "/more"); },
       "more: a symbolic link; only regular files are published"},
      {"a named pipe",
       [](const std::string& release) { mkfifo((release + "/data/pipe").c_str(), 0600); },
       "data/pipe: a named pipe; only regular files are published"},
      {"a \":\" in a name",
       [](const std::string& release) { WriteFileBytes(release + "/data/a:b.txt", "x"); },
       "data/a:b.txt: its name holds a \":\", which the updater refuses"},
      {"a \"\\\" in a name",
       [](const std::string& release) { WriteFileBytes(release + "/data\\rates.csv", "x"); },
       "data\\rates.csv: its name holds a \"\\\", which the updater reads as a folder separator"},
      {"a blank at a name's end",
       [](const std::string& release) { WriteFileBytes(release + "/notes ", "x"); },
       "notes : its name does not read back from a manifest as written"},
      {"quotes around a name",
       [](const std::string& release) { WriteFileBytes(release + "/'quoted'", "x"); },
       "'quoted': its name does not read back from a manifest as written"},
      {"a name that is not UTF-8 (a GBK name)",
       [](const std::string& release) { WriteFileBytes(release + "/\xCB\xB5\xC3\xF7.txt", "x"); },
       "its name is not UTF-8 text"},
      {"a name that ends in half a UTF-8 character",
       [](const std::string& release) { WriteFileBytes(release + "/abc\xE8\xAF", "x"); },
       "its name is not UTF-8 text"},
      {"a name with an overlong UTF-8 form of \"/\"",
       [](const std::string& release) {
         // The literal is split so that the hex escape ends before "b", which would otherwise be
         // read as one more hex digit.
         WriteFileBytes(release +
                            "/a\xC0\xAF"
                            "b",
                        "x");
       },
       "its name is not UTF-8 text"},
      {"a name with a UTF-16 surrogate",
       [](const std::string& release) { WriteFileBytes(release + "/a\xED\xA0\x80", "x"); },
       "its name is not UTF-8 text"},
      {"a line break in a name",
       [](const std::string& release) { WriteFileBytes(release + "/two\nlines", "x"); },
       "two\\x0Alines: its name holds a line break"},
      {"the updater's own record",
       [](const std::string& release) { WriteFileBytes(release + "/Update.ini", "x"); },
       "Update.ini: the updater keeps its own update.ini in the program folder"},
      {"a temporary file of the updater",
       [](const std::string& release) {
         WriteFileBytes(release + "/data/rates.csv.moltaro-updater-abc123.part", "x");
       },
       "data/rates.csv.moltaro-updater-abc123.part: the updater names its temporary files so"},
      {"names that share one record section",
       [](const std::string& release) { WriteFileBytes(release + "/readme_txt", "x"); },
       "the updater would keep one record for it and"},
      {"names that differ only in case",
       [](const std::string& release) { WriteFileBytes(release + "/README.TXT", "x"); },
       "the updater would keep one record for it and"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    PublishFolders folders;
    folders.WriteRelease(SampleRelease());
    // Each refused entry is added beside a valid sample release, so the error can come only from
    // that entry.
    c.add(folders.release);
    try {
      Build(folders.Options(), PinnedSetting(kFirstDay));
      ADD_FAILURE() << "published";
    } catch (const publish::PublishError& error) {
      // Only a part of the one-line message is matched; for the two record-section cases, that
      // part is the wording they share.
      EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
    }
    // A refused entry must stop Build before it makes the site folder.
    EXPECT_FALSE(fs::exists(folders.site)) << "the site folder was made";
  }
}

TEST(PublishBuild, FoldersThatDoNotFitStopItBeforeAnythingIsWritten) {
  const struct {
    const char* message;
    std::function<void(PublishFolders&, publish::BuildOptions&)> arrange;
    const char* problem;
  } cases[] = {
      {"no release folder",
       [](PublishFolders& f, publish::BuildOptions& o) { o.release = f.dir.File("nowhere"); },
       "nowhere: No such file or directory"},
      {"a release that is a file",
       [](PublishFolders& f, publish::BuildOptions& o) {
         WriteFileBytes(f.dir.File("file"), "x");
         o.release = f.dir.File("file");
       },
       "file: not a folder"},
      {"an empty release", [](PublishFolders& f, publish::BuildOptions&) { f.WriteRelease({}); },
       "holds no files to publish"},
      {"the site inside the release",
       [](PublishFolders& f, publish::BuildOptions& o) { o.site = f.release + "/site"; },
       "the site folder lies in the release folder"},
      {"a secret key that is not there",
       [](PublishFolders& f, publish::BuildOptions& o) {
         o.secret_key = f.dir.File("no.key");
         // A public key is given as well, so that only the missing secret key is at fault.
         o.public_key = f.dir.File("no.pub");
       },
       "no.key: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    PublishFolders folders;
    folders.WriteRelease(SampleRelease());
    publish::BuildOptions options = folders.Options();
    c.arrange(folders, options);
    publish::CommandSetting setting = PinnedSetting(kFirstDay);
    try {
      Build(options, setting);
      ADD_FAILURE() << "published";
    } catch (const std::exception& error) {
      // Any std::exception is accepted here, since some of these messages end in the system's text
      // for an errno.
      EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
    }
    // options.site is checked and not folders.site, because one case moves the site inside the
    // release.
    EXPECT_FALSE(fs::exists(options.site)) << "the site folder was made";
  }
}

TEST(PublishBuild, AnotherFileSystemGetsCopies) {
  // /dev/shm is a tmpfs on Linux; the temporary folder mostly is not.
  const TempDir site_dir;
  struct stat shm {
  }, tmp{};
  // st_dev tells file systems apart; if both paths are on one, or either stat fails, there is
  // nothing to test.
  if (stat("/dev/shm", &shm) != 0 || stat(site_dir.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system to publish across";
  }
  // mkdtemp overwrites the six X characters in place, so the array must be writable; afterwards it
  // holds the folder's path.
  char pattern[] = "/dev/shm/publish-release.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string release = pattern;
  const ReleaseFiles files = SampleRelease();
  for (const auto& [relative, bytes] : files) {
    const fs::path path = fs::path(release) / relative;
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, bytes);
  }
  publish::BuildOptions options;
  options.release = release;
  options.site = site_dir.File("site");
  options.base_url = kBaseUrl;
  const publish::BuildResult result = Build(options, PinnedSetting(kFirstDay));
  // The release is removed right after the build, so the checks below can read only the site's own
  // files.
  fs::remove_all(release);

  EXPECT_EQ(result.copied, files.size());
  // A clone cannot cross file systems, so every file must be counted as copied.
  EXPECT_EQ(result.cloned, 0u);
  for (const auto& [relative, bytes] : files) {
    const std::string stored =
        options.site + "/files/" + Sha256Hex(bytes) + "/" + fs::path(relative).filename().string();
    EXPECT_EQ(ReadFileBytes(stored), bytes) << relative;
  }
  // Only the final name is left in the content folder, so whatever temporary file the copy used
  // has been renamed or removed.
  EXPECT_EQ(EntriesIn(options.site + "/files/" + Sha256Hex(files.at("readme.txt"))),
            (std::set<std::string>{"readme.txt"}))
      << "no temporary file is left";
}

TEST(PublishBuild, AProgressBarIsDrawnOnATerminalOnly) {
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  std::ostringstream terminal;
  publish::CommandSetting setting = PinnedSetting(kFirstDay);
  // Giving Build a progress stream is what makes it draw; the ostringstream takes the place of the
  // terminal.
  setting.progress = &terminal;
  Build(folders.Options(), setting);
  const std::string drawn = terminal.str();
  // Each phase starts its line with "\r" so that it redraws over the same line; the totals are the
  // three sample files' sizes added together.
  EXPECT_NE(drawn.find("\rhashing ["), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("] 100% 96.1 KB of 96.1 KB"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\rplacing ["), std::string::npos) << drawn;
  // It ends on a blanked line, so what is printed next starts clean.
  EXPECT_EQ(drawn.back(), '\r');
}

}  // namespace
}  // namespace testing_support
