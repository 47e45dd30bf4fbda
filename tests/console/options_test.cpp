// The program's options, through the test copy of the program: what each
// prints where, and its exit code.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/exit_codes.h"
#include "tests/console/program_runs.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileServer;
using testing_support::ProgramDir;
using testing_support::ReleaseFile;

using testing_support::kReleaseDate;

// What the server and the program directory hold before the run.
enum class Setting {
  kNoServer,          // nothing listens on the manifest's address
  kNoManifest,        // the server answers 404 for the manifest
  kUpToDate,          // the record holds every file's date
  kTwoNewer,          // a.txt and data/b.bin are newer
  kOneMissing,        // both are newer; the server has lost data/b.bin
  kRecordUnwritable,  // both are newer; update.ini is a directory
};

struct Case {
  const char* what;
  std::vector<std::string> args;
  Setting setting;
  int code;
  // Texts each stream holds, in this order; none: the stream is empty.
  std::vector<std::string> out;
  std::vector<std::string> err;
};

void Prepare(Setting setting, FileServer* server, const ProgramDir& dir) {
  if (server == nullptr || setting == Setting::kNoManifest) return;
  testing_support::Publish(
      *server, {{"a.txt", kReleaseDate, "new a"}, {"data/b.bin", kReleaseDate, "new b"}});
  std::filesystem::create_directory(dir.File("data"));
  if (setting == Setting::kUpToDate) {
    testing_support::WriteFileBytes(dir.File("update.ini"),
                                    std::string("[a_txt]\nDate=") + kReleaseDate +
                                        "\n[data/b_bin]\nDate=" + kReleaseDate + "\n");
  }
  if (setting == Setting::kOneMissing) server->Put("/files/1", "gone", 404);
  if (setting == Setting::kRecordUnwritable)
    std::filesystem::create_directory(dir.File("update.ini"));
}

// Whether `text` holds the pieces in this order.
bool HoldsInOrder(const std::string& text, const std::vector<std::string>& pieces) {
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    at = text.find(piece, at);
    if (at == std::string::npos) return false;
    at += piece.size();
  }
  return true;
}

TEST(OptionsTest, EachOptionPrintsWhereItShouldAndEndsWithItsCode) {
  using console::kExitCheckFailed, console::kExitNewerFiles, console::kExitOk,
      console::kExitSomeFailed, console::kExitUsage;
  const std::vector<std::string> usage = {"Usage: moltaro-updater", "--check", "--apply"};
  const std::vector<std::string> nothing;
  const Case cases[] = {
      {"help", {"--help"}, Setting::kNoServer, kExitOk, usage, nothing},
      {"version", {"--version"}, Setting::kNoServer, kExitOk, {"moltaro-updater 1."}, nothing},
      {"unknown option",
       {"--frobnicate"},
       Setting::kTwoNewer,
       kExitUsage,
       nothing,
       {"unknown option '--frobnicate'", "Usage: moltaro-updater"}},
      {"short option", {"-c"}, Setting::kTwoNewer, kExitUsage, nothing, {"unknown option '-c'"}},
      {"empty argument", {""}, Setting::kTwoNewer, kExitUsage, nothing, {"unknown option ''"}},
      {"short help", {"-h"}, Setting::kNoServer, kExitOk, usage, nothing},
      {"help names the built-in server and the program's own directory",
       {"--help"},
       Setting::kNoServer,
       kExitOk,
       {"the directory it is installed in", "http://127.0.0.1:", "/qv_new/qv_update.txt"},
       nothing},
      {"a word after an option is named",
       {"--check", "foo"},
       Setting::kTwoNewer,
       kExitUsage,
       nothing,
       {"'foo' is no option", "Usage:"}},
      {"an unknown option after a known one is named",
       {"--check", "--fast"},
       Setting::kTwoNewer,
       kExitUsage,
       nothing,
       {"unknown option '--fast'"}},
      {"two options",
       {"--check", "--apply"},
       Setting::kTwoNewer,
       kExitUsage,
       nothing,
       {"one option at a time", "Usage:"}},
      {"check, nothing newer", {"--check"}, Setting::kUpToDate, kExitOk, nothing, nothing},
      {"check, two newer",
       {"--check"},
       Setting::kTwoNewer,
       kExitNewerFiles,
       {std::string("a.txt\t5 B\t") + kReleaseDate + "\ndata/b.bin\t5 B\t" + kReleaseDate + "\n"},
       nothing},
      {"check, no manifest",
       {"--check"},
       Setting::kNoManifest,
       kExitCheckFailed,
       nothing,
       {"检测升级文件失败! HTTP 404 from http://127.0.0.1:"}},
      {"check, no server",
       {"--check"},
       Setting::kNoServer,
       kExitCheckFailed,
       nothing,
       {"检测升级文件失败! ", "/qv_new/qv_update.txt"}},
      {"apply, nothing newer",
       {"--apply"},
       Setting::kUpToDate,
       kExitOk,
       {"检测升级文件...", "已是最新版本，无须升级"},
       nothing},
      {"apply, two newer",
       {"--apply"},
       Setting::kTwoNewer,
       kExitOk,
       {"正在下载升级文件...\n下载中\ta.txt\n完成\ta.txt\n下载中\tdata/b.bin\n完成\tdata/"
        "b.bin\n升级已完成\n就绪...\n"},
       nothing},
      {"apply, one file missing",
       {"--apply"},
       Setting::kOneMissing,
       kExitSomeFailed,
       {"完成\ta.txt\n", "失败\tdata/b.bin\n", "升级已完成"},
       nothing},
      {"apply, no manifest",
       {"--apply"},
       Setting::kNoManifest,
       kExitCheckFailed,
       {"检测升级文件失败!\n"},
       {"HTTP 404"}},
      {"apply, record cannot be written",
       {"--apply"},
       Setting::kRecordUnwritable,
       kExitSomeFailed,
       {"完成\ta.txt\n", "未记录\ta.txt\n"},
       {"Unable to write to "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<FileServer> server;
    if (c.setting != Setting::kNoServer) {
      server.emplace(FileServer::Options{.port = testing_support::kLoopbackPort});
    }
    ProgramDir dir;
    Prepare(c.setting, server ? &*server : nullptr, dir);

    const testing_support::ProgramRun run = dir.Run(c.args);
    EXPECT_EQ(testing_support::ExitCode(run), c.code);
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "");
    }
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(HoldsInOrder(run.out, c.out)) << run.out;
    EXPECT_TRUE(HoldsInOrder(run.err, c.err)) << run.err;
  }
}

TEST(OptionsTest, TheShippedProgramTakesTheSameOptions) {
  // No server and no display: these answer from the command line alone.
  ProgramDir dir(UPDATER_PROGRAM_PATH);
  const testing_support::ProgramRun version = dir.Run({"--version"});
  EXPECT_EQ(testing_support::ExitCode(version), console::kExitOk);
  EXPECT_EQ(version.out.rfind("moltaro-updater ", 0), 0u) << version.out;
  const testing_support::ProgramRun wrong = dir.Run({"--no-such-option"});
  EXPECT_EQ(testing_support::ExitCode(wrong), console::kExitUsage);
  EXPECT_NE(wrong.err.find("Usage: moltaro-updater"), std::string::npos) << wrong.err;
}

}  // namespace
