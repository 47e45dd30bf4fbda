// What --check and --apply do beside the files they fetch, and how they
// show it: through a pipe as plain lines, on a terminal with the bars.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "console/exit_codes.h"
#include "tests/console/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileServer;
using testing_support::ProgramDir;
using testing_support::ProgramRun;

constexpr const char* kNewDate = testing_support::kReleaseDate;
// The record writes years with four digits.
constexpr const char* kRecordedNewDate = testing_support::kRecordedReleaseDate;

// Every path below the directory with its bytes and change time: a step that
// writes, replaces or touches anything shows up in a comparison.
std::map<std::string, std::string> Picture(const std::string& root) {
  std::map<std::string, std::string> picture;
  for (const std::string& path : testing_support::TreeBelow(root)) {
    const std::string full = (std::filesystem::path(root) / path).string();
    struct stat info {};
    lstat(full.c_str(), &info);
    std::string entry = std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_sec) +
                        "." + std::to_string(info.st_mtim.tv_nsec);
    if (S_ISREG(info.st_mode)) entry += ":" + testing_support::ReadFileBytes(full);
    picture[path] = entry;
  }
  return picture;
}

// A release of two files, one in a subdirectory, over an older install
// whose record holds older dates.
class ReleaseTest : public ::testing::Test {
 protected:
  explicit ReleaseTest(FileServer::Options options = {}) : server_(Port(options)) {
    mkdir(dir_.File("data").c_str(), 0755);
    testing_support::WriteFileBytes(dir_.File("a.txt"), "old a");
    testing_support::WriteFileBytes(dir_.File("data/b.bin"), "old b");
    testing_support::WriteFileBytes(dir_.File("update.ini"),
                                    "[a_txt]\nDate=01/05/23\n[data/b_bin]\nDate=01/05/23\n");
  }

  static FileServer::Options Port(FileServer::Options options) {
    options.port = testing_support::kLoopbackPort;
    return options;
  }

  void Publish(std::string a_bytes, std::string b_bytes) {
    testing_support::Publish(server_, {{"a.txt", kNewDate, std::move(a_bytes)},
                                       {"data/b.bin", kNewDate, std::move(b_bytes)}});
  }

  FileServer server_;
  ProgramDir dir_;
};

TEST_F(ReleaseTest, CheckWritesOnlyTheManifestCopyAndLeavesTheApplicationRunning) {
  Publish("new a", "new b");
  testing_support::SleepCopies copies;
  auto application = copies.Start(testing_support::kLoopbackApplication);
  const auto before = Picture(dir_.dir().path());

  const ProgramRun run = dir_.Run({"--check"});
  ASSERT_EQ(testing_support::ExitCode(run), console::kExitNewerFiles) << run.err;

  auto after = Picture(dir_.dir().path());
  ASSERT_EQ(after.count("tmp.ini"), 1u) << "the manifest copy is written";
  after.erase("tmp.ini");
  EXPECT_EQ(after, before) << "nothing else is written, replaced or touched";
  EXPECT_TRUE(testing_support::KilledBy(application.EndWithSigterm(), SIGTERM))
      << "the application is left running";
}

TEST_F(ReleaseTest, ApplyEndsTheApplicationThenUpdatesAndRecords) {
  Publish("new a", "new b");
  testing_support::SleepCopies copies;
  auto application = copies.Start(testing_support::kLoopbackApplication);
  // A process that only shares the first part of the name stays.
  auto bystander = copies.Start(std::string(testing_support::kLoopbackApplication) + ".bak");

  const ProgramRun run = dir_.Run({"--apply"});
  ASSERT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.err;

  // Asked to close, it has: the run ended it before it went on.
  const std::optional<int> ended = application.TryWait();
  ASSERT_TRUE(ended.has_value()) << "the application still runs";
  EXPECT_TRUE(testing_support::KilledBy(*ended, SIGTERM))
      << testing_support::DescribeWaitStatus(*ended);
  EXPECT_FALSE(bystander.TryWait().has_value()) << "the bystander was ended";
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("a.txt")), "new a");
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("data/b.bin")), "new b");
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("update.ini")),
            std::string("[a_txt]\nDate=") + kRecordedNewDate +
                "\n[data/b_bin]\nDate=" + kRecordedNewDate + "\n");
}

// The application is asked to close and takes a moment to save its work;
// --apply goes on only once it is gone, and then replaces its program file.
TEST_F(ReleaseTest, ApplyWaitsForTheApplicationToSaveAndEndThenReplacesItsImage) {
  const std::string image = dir_.File(testing_support::kLoopbackApplication);
  testing_support::CopyExecutable(CLOSING_APPLICATION_PATH, image);
  testing_support::ChildOptions options;
  options.read_output = true;
  auto application = testing_support::ChildProcess::Start(
      image, {"save", dir_.File("ledger.dat"), "1000"}, options);
  ASSERT_EQ(application.ReadLine(), "ready");
  testing_support::Publish(server_, {{testing_support::kLoopbackApplication, kNewDate, "new"}});

  const ProgramRun run = dir_.Run({"--apply"});
  ASSERT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.err;

  const std::optional<int> ended = application.TryWait();
  ASSERT_TRUE(ended.has_value()) << "the application still runs";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)
      << testing_support::DescribeWaitStatus(*ended);
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("ledger.dat")), "saved");
  EXPECT_EQ(testing_support::ReadFileBytes(image), "new");
}

// A release dated in another format than the client's (year/month/day for
// a client that writes month/day/year): the file arrives, but the run says
// that it could not be recorded and ends with "some failed", so that a
// publisher's mistake does not loop silently.
TEST_F(ReleaseTest, ApplyReportsAFileWhoseDateCannotBeRecordedAndFails) {
  // Year first with "-": no date in the C locale, whose separator is "/".
  testing_support::Publish(server_, {{"a.txt", "2024-03-07", "new a"}});

  const ProgramRun run = dir_.Run({"--apply"});
  EXPECT_EQ(testing_support::ExitCode(run), console::kExitSomeFailed) << run.err;

  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("a.txt")), "new a");
  EXPECT_NE(run.out.find("未记录\ta.txt"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("a.txt: arrived, but its Date '2024-03-07' is no date"), std::string::npos)
      << run.err;
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("update.ini")),
            "[a_txt]\nDate=01/05/23\n[data/b_bin]\nDate=01/05/23\n");
}

// The server sends its bodies slowly, so that the bars have time to show.
class SlowReleaseTest : public ReleaseTest {
 protected:
  SlowReleaseTest() : ReleaseTest({.piece = 8 * 1024, .pause = std::chrono::milliseconds(20)}) {}
};

TEST_F(SlowReleaseTest, ThroughAPipeTheOutputIsPlainLines) {
  // A manifest name may hold anything, a terminal's control sequences too:
  // C0 ones, the 8-bit CSI and a right-to-left override.
  testing_support::Publish(server_, {{"a.txt", kNewDate, std::string(64 * 1024, 'a')},
                                     {"evil\x1b[2J\x07\u009B\u202Etxt.exe", kNewDate, "evil"}});
  const std::string shown = "evil\\x1B[2J\\x07\\u{009B}\\u{202E}txt.exe";

  const ProgramRun check = dir_.Run({"--check"});
  const ProgramRun apply = dir_.Run({"--apply"});
  EXPECT_EQ(testing_support::ExitCode(check), console::kExitNewerFiles);
  EXPECT_EQ(testing_support::ExitCode(apply), console::kExitOk);

  for (const std::string* out : {&check.out, &check.err, &apply.out, &apply.err}) {
    const auto control = std::find_if(out->begin(), out->end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
    });
    EXPECT_EQ(control, out->end()) << "a control character in:\n" << *out;
    EXPECT_EQ(out->find("\u009B"), std::string::npos) << *out;
    EXPECT_EQ(out->find("\u202E"), std::string::npos) << *out;
  }
  EXPECT_NE(check.out.find(shown + "\t4 B\t"), std::string::npos) << check.out;
  EXPECT_NE(apply.out.find("完成\t" + shown + "\n"), std::string::npos) << apply.out;
  EXPECT_EQ(apply.out.find("进度"), std::string::npos) << "no bars off a terminal";
}

TEST_F(SlowReleaseTest, OnATerminalTheBarsAreRedrawnInPlaceAndClearedAtTheEnd) {
  // The second file is fetched alongside the first; being the longer one, it
  // is still coming in when its turn comes, so the bars show that turn.
  Publish(std::string(160 * 1024, 'a'), std::string(256 * 1024, 'b'));

  const ProgramRun run = testing_support::RunOnTerminal(dir_.program(), {"--apply"}, 80);
  ASSERT_EQ(testing_support::ExitCode(run), console::kExitOk) << run.out;

  const std::string back_over_bars = "\r\x1b[1A\x1b[J";
  const std::string file_bar = "当前下载进度： [";
  const std::string pass_bar = "总体下载进度： [";
  EXPECT_NE(run.out.find(file_bar), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(pass_bar + "####################....................] 1/2"),
            std::string::npos)
      << "the whole pass half way, after the first file:\n"
      << run.out;
  // Drawn again over themselves, not below.
  const std::size_t first_drawing = run.out.find(file_bar);
  const std::size_t redrawing = run.out.find(back_over_bars + file_bar, first_drawing);
  EXPECT_NE(redrawing, std::string::npos) << run.out;
  // Each file's lines still come through whole.
  EXPECT_NE(run.out.find("完成\ta.txt\r\n"), std::string::npos);
  EXPECT_NE(run.out.find("完成\tdata/b.bin\r\n"), std::string::npos);
  // Off the screen at the end: the last drawing is taken back.
  const std::size_t last_drawing = run.out.rfind(pass_bar);
  EXPECT_NE(run.out.find(back_over_bars, last_drawing), std::string::npos) << run.out;
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("a.txt")), std::string(160 * 1024, 'a'));
}

TEST_F(SlowReleaseTest, CheckOnATerminalPrintsOnlyItsLines) {
  Publish("new a", "new b");
  const ProgramRun run = testing_support::RunOnTerminal(dir_.program(), {"--check"}, 80);
  EXPECT_EQ(testing_support::ExitCode(run), console::kExitNewerFiles);
  EXPECT_EQ(run.out,
            std::string("a.txt\t5 B\t") + kNewDate + "\r\ndata/b.bin\t5 B\t" + kNewDate + "\r\n");
}

}  // namespace
