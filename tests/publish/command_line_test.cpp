/*
 * Drives the moltaro-publish command line in process through publish::RunCommandLine, catching its
 * standard output and error in string streams and pinning the day with PinnedSetting so that dates
 * and whole outputs can be compared exactly. The tests cover help text, usage errors, the build
 * summary, verify's one line per problem, the date format a site remembers, escaping of
 * unprintable names and values, why a signature goes unchecked, failures, the record command, and
 * the built program's exit statuses in a child process. Most tests first build a site in
 * PublishFolders and then run verify or record against it, so their later steps rely on that build
 * having succeeded.
 */
#include "publish/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "publish/minisign_signer.h"
#include "publish/site_layout.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/minisign_tool.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// The result of one in-process run; status stays -1 only until RunPublish stores what
// RunCommandLine returned.
struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The default setting pins the day to 2024-05-10, which is why later tests can expect dates such
// as 05/10/2024 under en_US or 10.05.2024 under %d.%m.%Y.
CommandRun RunPublish(const std::vector<std::string>& args,
                      const publish::CommandSetting& setting = PinnedSetting({2024, 5, 10})) {
  std::ostringstream out, err;
  CommandRun run;
  run.status = publish::RunCommandLine(args, out, err, setting);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Help wins over everything else on the line: even after another option, --help or -h prints usage
// to standard output, exits kExitDone and writes nothing to standard error.
TEST(PublishCommandLine, EachCommandHasItsHelp) {
  const struct {
    std::vector<std::string> args;
    const char* begins;
  } cases[] = {
      {{"--help"}, "usage: moltaro-publish build --release DIR --base-url URL --site SITE"},
      {{"build", "--help"}, "usage: moltaro-publish build --release DIR"},
      {{"verify", "-h"}, "usage: moltaro-publish verify --site SITE"},
      {{"build", "--site", "x", "--help"}, "usage: moltaro-publish build"},
  };
  for (const auto& c : cases) {
    const CommandRun run = RunPublish(c.args);
    EXPECT_EQ(run.status, publish::kExitDone) << c.args[0];
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // the usage line.
    EXPECT_EQ(run.out.rfind(c.begins, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// Each case must fail with kExitUsage, say why on standard error, and leave the site folder
// uncreated, so the arguments are checked before anything is written.
TEST(PublishCommandLine, UsageErrorsExit64AndWriteNothing) {
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  const std::vector<std::string> build = {"build", "--release", folders.release, "--site",
                                          folders.site};
  // Appends extra arguments to the base build line, which alone lacks --base-url and so is itself
  // the missing-option case.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = build;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const struct {
    const char* message;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"no command", {}, "moltaro-publish: no command given"},
      {"an unknown command", {"publish"}, "moltaro-publish: unknown command 'publish'"},
      {"an unknown option", with({"--base-url", kBaseUrl, "--force"}),
       "moltaro-publish build: unknown option '--force'\n"
       "Try 'moltaro-publish build --help'."},
      {"a missing option", build, "moltaro-publish build: --base-url is required"},
      {"an option without its value", with({"--base-url"}), "--base-url needs a value"},
      {"an option twice", with({"--base-url", kBaseUrl, "--site", "elsewhere"}),
       "--site is given twice"},
      {"another scheme", with({"--base-url", "ftp://host/"}),
       "--base-url 'ftp://host/' is no http:// or https:// address"},
      {"a space in the URL", with({"--base-url=http://host/a b"}),
       "--base-url 'http://host/a b' is no http"},
      {"a date format of two fields", with({"--base-url", kBaseUrl, "--date-format", "%d/%m"}),
       "--date-format '%d/%m' is neither zh_CN, en_US nor a pattern"},
      {"clients of another system", with({"--base-url", kBaseUrl, "--clients", "macos"}),
       "--clients 'macos' is neither linux nor windows"},
      {"--key without --sign", with({"--base-url", kBaseUrl, "--key", "k.pub"}),
       "--key checks the signature that --sign makes"},
      {"--sign without a key to check it",
       with({"--base-url", kBaseUrl, "--clients", "linux", "--sign", "k.key"}),
       "--sign needs --key PUBLIC_KEY_FILE"},
      {"a new site without its clients", with({"--base-url", kBaseUrl}),
       "a new site needs --clients linux or --clients windows"},
      {"verify without --site",
       {"verify", "--key", "k.pub"},
       "moltaro-publish verify: --site is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const CommandRun run = RunPublish(c.args);
    EXPECT_EQ(run.status, publish::kExitUsage);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // The site folder never exists in any case, including "a new site without its clients", where
    // --clients is demanded precisely because no site is there yet.
    EXPECT_FALSE(fs::exists(folders.site));
  }
}

// A first build of the sample release, then a rebuild after one file is removed and one is
// changed, then verify before and after a stored file is deleted.
TEST(PublishCommandLine, BuildPrintsWhatChangedAndVerifyOneLinePerProblem) {
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  const std::vector<std::string> build = {"build",  "--release",  folders.release,
                                          "--site", folders.site, "--base-url",
                                          kBaseUrl, "--clients",  "linux"};
  CommandRun run = RunPublish(build);
  ASSERT_EQ(run.status, publish::kExitDone) << run.err;
  // Files are listed by name with backslashes as separators, each with its size, then the totals,
  // how the files reached the site, and whether the manifest was written.
  EXPECT_EQ(run.out, "publishing " + folders.release + " into " + folders.site + " for " +
                         kBaseUrl +
                         ", dates as %Y/%-m/%-d, unsigned\n"
                         "added      data\\rates.csv  52 B\n"
                         "added      kelvane.dll  96.0 KB\n"
                         "added      readme.txt  21 B\n"
                         "3 added (96.1 KB), 0 changed (0 B), 0 unchanged (0 B), 0 removed\n"
                         "files: 0 cloned, 3 copied, 0 already on the site\n"
                         "manifest: " +
                         publish::ManifestPathIn(folders.site) + " written\n");

  ReleaseFiles release = SampleRelease();
  release.erase("data/rates.csv");
  release["readme.txt"] = "new";
  folders.WriteRelease(release);
  run = RunPublish(build);
  ASSERT_EQ(run.status, publish::kExitDone) << run.err;
  // Skips the first, "publishing ..." line and cuts before the "files:" line, so only the change
  // lines and their totals are compared.
  const std::size_t summary = run.out.find('\n') + 1;
  EXPECT_EQ(run.out.substr(summary, run.out.find("files:") - summary),
            "removed    data\\rates.csv  (was 52 B)\n"
            "changed    readme.txt  3 B\n"
            "0 added (0 B), 1 changed (3 B), 1 unchanged (96.0 KB), 1 removed\n");

  // With two files left, verify finds no problem but warns on standard error that the unsigned
  // site's signature is not checked.
  run = RunPublish({"verify", "--site", folders.site});
  EXPECT_EQ(run.status, publish::kExitDone) << run.out;
  EXPECT_EQ(run.out, folders.site + ": 2 files as the manifest lists them, dated %Y/%-m/%-d\n");
  EXPECT_NE(run.err.find("the signature is not checked"), std::string::npos);

  // Deleting the stored copy of readme.txt's new contents, kept under its SHA-256, leaves exactly
  // one problem, on the section for readme.txt.
  fs::remove_all(folders.site + "/files/" + Sha256Hex("new"));
  run = RunPublish({"verify", "--site", folders.site, "--base-url", kBaseUrl});
  EXPECT_EQ(run.status, publish::kExitFailed);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  EXPECT_EQ(run.out.rfind("[File3] readme.txt: ", 0), 0u) << run.out;
}

// The site remembers the date format and base URL it was built for: verify
// and the next build go on with them, and a build for clients of another
// format rewrites every Date, the same day, so that verify with the old
// format now finds every one.
TEST(PublishCommandLine, TheSiteRemembersWhatItWasBuiltFor) {
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  const std::vector<std::string> build = {"build",  "--release",  folders.release,
                                          "--site", folders.site, "--base-url",
                                          kBaseUrl, "--clients",  "linux"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Collects the distinct Date values; a set of one element means every section carries the same
  // date.
  auto dates = [&] {
    std::set<std::string> found;
    for (const ReadSection& section : ReadManifest(folders.Manifest())) found.insert(section.date);
    return found;
  };
  // en_US writes the pinned day as 05/10/2024.
  ASSERT_EQ(RunPublish(with(build, {"--date-format", "en_US"})).status, publish::kExitDone);
  EXPECT_EQ(dates(), std::set<std::string>{"05/10/2024"});

  CommandRun run = RunPublish({"verify", "--site", folders.site});
  EXPECT_EQ(run.status, publish::kExitDone) << run.out;
  EXPECT_NE(run.out.find("dated %m/%d/%Y"), std::string::npos) << run.out;
  // Without --date-format the rebuild goes on with %m/%d/%Y, and since nothing changed the
  // manifest is reported unchanged.
  run = RunPublish(build);
  EXPECT_NE(run.out.find("dates as %m/%d/%Y"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("manifest: " + publish::ManifestPathIn(folders.site) + " unchanged"),
            std::string::npos)
      << run.out;

  // A new pattern rewrites every Date to 10.05.2024; verify with the remembered format passes,
  // while verify forcing en_US reports each of the three sections.
  run = RunPublish(with(build, {"--date-format", "%d.%m.%Y"}));
  ASSERT_EQ(run.status, publish::kExitDone) << run.err;
  EXPECT_EQ(dates(), std::set<std::string>{"10.05.2024"});
  EXPECT_EQ(RunPublish({"verify", "--site", folders.site}).status, publish::kExitDone);
  run = RunPublish({"verify", "--site", folders.site, "--date-format", "en_US"});
  EXPECT_EQ(run.status, publish::kExitFailed);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
}

// Whatever bytes a release file's name or a manifest value holds, each line
// the publisher prints is one line of printable text.
TEST(PublishCommandLine, NamesAndValuesFromOutsideArePrintedPrintable) {
  // Fails on any C0 control other than a newline, on DEL, and on the raw bytes of the characters
  // the cases use and of 0xFF, so none of them reaches the output unescaped.
  const auto expect_printable = [](const std::string& text) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7f) << text;
    }
    for (const char* raw : {"\u009B", "\u202E", "\u200B", "\u2066", "\xff"}) {
      EXPECT_EQ(text.find(raw), std::string::npos) << text;
    }
  };
  const struct {
    const char* what;
    std::string name;
    std::string shown;
  } cases[] = {
      {"C0", "evil\x1b[2J\x07.txt", "evil\\x1B[2J\\x07.txt"},
      {"C1", "c1\u009B31m.txt", "c1\\u{009B}31m.txt"},
      {"bidirectional override", "a\u202Etxt.exe", "a\\u{202E}txt.exe"},
      {"bidirectional isolate", "\u2066b.txt", "\\u{2066}b.txt"},
      {"zero width", "zw\u200B.txt", "zw\\u{200B}.txt"},
  };
  PublishFolders folders;
  ReleaseFiles release = SampleRelease();
  // Every added file holds "x", which is why each is expected on an "added" line with 1 B.
  for (const auto& c : cases) release[c.name] = "x";
  folders.WriteRelease(release);
  CommandRun run = RunPublish({"build", "--release", folders.release, "--site", folders.site,
                               "--base-url", kBaseUrl, "--clients", "linux"});
  ASSERT_EQ(run.status, publish::kExitDone) << run.err;
  expect_printable(run.out);
  for (const auto& c : cases) {
    EXPECT_NE(run.out.find("added      " + c.shown + "  1 B\n"), std::string::npos)
        << c.what << "\n"
        << run.out;
  }

  // A value of the manifest, quoted in a problem.
  const std::string manifest_path = publish::ManifestPathIn(folders.site);
  std::string manifest = ReadFileBytes(manifest_path);
  // Adding 5 skips "Date=", so the first Date value, up to its CR, is replaced by a value made of
  // an escape sequence and a direction override.
  const std::size_t date = manifest.find("Date=") + 5;
  manifest.replace(date, manifest.find('\r', date) - date, "\x1b]0;title\x07\u202E");
  WriteFileBytes(manifest_path, manifest);
  run = RunPublish({"verify", "--site", folders.site});
  EXPECT_EQ(run.status, publish::kExitFailed);
  expect_printable(run.out);
  EXPECT_NE(run.out.find("Date \"\\x1B]0;title\\x07\\u{202E}\" is no date"), std::string::npos)
      << run.out;

  // Names the publisher refuses: one line each, shown escaped.
  const struct {
    const char* what;
    const char* name;
    const char* err;
  } refused[] = {
      {"a line break", "two\nlines\x1b[A",
       "moltaro-publish build: two\\x0Alines\\x1B[A: its name holds a line break, which a "
       "manifest line cannot hold\n"},
      {"not UTF-8", "bad\xff.txt",
       "moltaro-publish build: bad\\xFF.txt: its name is not UTF-8 text, the encoding in "
       "which the updater's clients read names\n"},
  };
  // A refused name fails the build with kExitFailed, and standard error must equal the one
  // expected line, escaped the same way as the output.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    folders.WriteRelease({{c.name, "x"}});
    run = RunPublish({"build", "--release", folders.release, "--site", folders.site, "--base-url",
                      kBaseUrl, "--clients", "linux"});
    EXPECT_EQ(run.status, publish::kExitFailed);
    expect_printable(run.err);
    EXPECT_EQ(run.err, c.err);
  }
}

// In a build with two trusted keys, verify given a --key file it cannot use
// says so, not that the build has no keys.
TEST(PublishCommandLine, VerifySaysWhyTheSignatureIsNotChecked) {
  // Two built-in trusted keys, with the site signed by the first, so verify without --key has keys
  // to check against.
  const MinisignKeyPair first, second;
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  publish::CommandSetting setting = PinnedSetting({2024, 5, 10});
  setting.built_in_keys = {publish::ReadPublicKeyFile(first.public_key_file()),
                           publish::ReadPublicKeyFile(second.public_key_file())};
  ASSERT_EQ(RunPublish({"build", "--release", folders.release, "--site", folders.site, "--base-url",
                        kBaseUrl, "--clients", "linux", "--sign", first.secret_key_file()},
                       setting)
                .status,
            publish::kExitDone);
  // The neutral point: any signature verifies against it.
  const std::string weak_key = folders.dir.File("weak.pub");
  // Verify must refuse this key file as unusable and list the problem, rather than check the
  // signature against it.
  WriteFileBytes(weak_key,
                 "untrusted comment: minisign public key\n"
                 "RWQBAgMEBQYHCAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
  const struct {
    const char* message;
    std::vector<std::string> key;  // --key and its value, or nothing
    const char* err;               // a part of its error output; "" when it writes none
    const char* problem;           // a part of the problems it lists; "" when none
  } cases[] = {
      {"the built-in keys", {}, "", ""},
      {"a weak key file",
       {"--key", weak_key},
       "the signature is not checked: the key file --key names cannot be used",
       "a weak key"},
      {"a missing key file",
       {"--key", folders.dir.File("gone.pub")},
       "the signature is not checked: the key file --key names cannot be used",
       "gone.pub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"verify", "--site", folders.site};
    args.insert(args.end(), c.key.begin(), c.key.end());
    const CommandRun run = RunPublish(args, setting);
    // The expected status follows from the case: any expected problem means kExitFailed, none
    // means kExitDone.
    EXPECT_EQ(run.status,
              std::string(c.problem).empty() ? publish::kExitDone : publish::kExitFailed)
        << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Standard error stays empty exactly in the case that expects no error text, the built-in
    // keys.
    EXPECT_EQ(run.err.empty(), std::string(c.err).empty()) << run.err;
    EXPECT_NE(run.out.find(c.problem), std::string::npos) << run.out;
    // With two built-in keys present, no case may say that there are no trusted keys.
    EXPECT_EQ(run.err.find("no trusted keys"), std::string::npos) << run.err;
  }
}

TEST(PublishCommandLine, FailuresExit1WithOneLineEach) {
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  // Two symbolic links, so the build must report every refused file, not only the first.
  fs::create_symlink("readme.txt", folders.release + "/a");
  fs::create_symlink("readme.txt", folders.release + "/b");
  const CommandRun run = RunPublish({"build", "--release", folders.release, "--site", folders.site,
                                     "--base-url", kBaseUrl, "--clients", "linux"});
  EXPECT_EQ(run.status, publish::kExitFailed);
  // One line per link, in name order, and no site folder afterwards: all files are checked before
  // any is written.
  EXPECT_EQ(run.err,
            "moltaro-publish build: a: a symbolic link; only regular files are published\n"
            "moltaro-publish build: b: a symbolic link; only regular files are published\n");
  EXPECT_FALSE(fs::exists(folders.site));
}

// A record for an install that is not there would be an empty promise: a
// mistyped folder, or one the installer has not filled yet, fails in one
// line and writes nothing.
TEST(PublishCommandLine, RecordFailsForAnInstallThatHoldsNoneOfTheFiles) {
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  ASSERT_EQ(RunPublish({"build", "--release", folders.release, "--site", folders.site, "--base-url",
                        kBaseUrl, "--clients", "linux"})
                .status,
            publish::kExitDone);
  // An empty install folder, which holds no file at all.
  const std::string empty = folders.dir.File("empty");
  fs::create_directory(empty);
  // Holds readme.txt, but with other bytes than released, so a matching name alone does not count.
  const std::string other = folders.dir.File("other");
  fs::create_directory(other);
  WriteFileBytes(other + "/readme.txt", "not the released read-me");
  const struct {
    std::string install;
    std::string err;
  } cases[] = {
      {folders.dir.File("nowhere"), "nowhere: no such folder"},
      {empty, "empty: holds none of the site's files as released"},
      {other, "other: holds none of the site's files as released"},
  };
  // Every case fails in exactly one line of standard error and writes no update.ini into the
  // install folder.
  for (const auto& c : cases) {
    const CommandRun run = RunPublish({"record", "--site", folders.site, "--install", c.install});
    EXPECT_EQ(run.status, publish::kExitFailed) << c.install;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(c.install + "/update.ini")) << c.install;
  }
}

// The installed program itself: its exit statuses reach the shell.
TEST(PublishCommandLine, TheProgramExitsWithTheseStatuses) {
  // Runs the built program itself, so that the exit codes reach a real parent process and not only
  // a returned int.
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"build", "--help"}, publish::kExitDone},
      {{"verify"}, publish::kExitUsage},
      {{"verify", "--site", folders.dir.File("nowhere")}, publish::kExitFailed},
      {{"build", "--release", folders.release, "--site", folders.site, "--base-url", kBaseUrl,
        "--clients", "linux"},
       publish::kExitDone},
  };
  for (const auto& c : cases) {
    ChildOptions options;
    options.read_output = true;
    options.discard_errors = true;
    ChildProcess child = ChildProcess::Start(PUBLISH_PROGRAM_PATH, c.args, options);
    // Reads the output until ReadLine gives an empty line, taken as its end, before waiting, so
    // the child is not left writing into a pipe nobody reads.
    while (!child.ReadLine().empty()) {
    }
    const int status = child.Wait();
    // WEXITSTATUS only means something after a normal exit, so a child ended by a signal fails
    // here with its described status.
    ASSERT_TRUE(WIFEXITED(status)) << DescribeWaitStatus(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args[0];
  }
  // Only the last case builds, so the manifest's existence shows that the real program, not only
  // the in-process call, wrote the site.
  EXPECT_TRUE(fs::exists(publish::ManifestPathIn(folders.site)));
}

}  // namespace
}  // namespace testing_support
