// Another program holding a file of the pass open without sharing its
// deletion, as antivirus scanners, indexers and backup tools do for a
// moment on a user's machine: here another process of the same Wine prefix
// (holder_win). Held for a moment, the pass waits it out; held for the whole
// pass, the row or the record fails and says why, and nothing is lost or
// left behind.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "platform/replacement_name.h"
#include "platform/wide_text_win.h"
#include "tests/support/file_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_files.h"
#include "tests/update/check_pass_fixture.h"
#include "update/built_in_names.h"
#include "update/download_pass.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;
using RowKind = update::RowOutcome::Kind;

constexpr char kHeldText[] = "another program holds the file";
constexpr char kOldRecord[] = "[kelvane_dll]\r\nDate=2020/01/01\r\n";

// The updater's temporary files of `name` in `directory`.
std::vector<std::string> TemporariesOf(const std::string& directory, const std::string& name) {
  return platform::Directory::Open(directory).RegularFiles([&](std::string_view entry) {
    return platform::IsReplacementName(entry) && entry.starts_with(name + ".");
  });
}

// A process of its own that holds `path` open, reading and writing, without
// sharing deletion, from its start until Release().
class Holder {
 public:
  explicit Holder(const std::string& path) {
    testing_support::CopyHolderProgram(program_dir_.File(L"scanner.exe"));
    const std::wstring native = platform::NativePath(path);
    process_.emplace(program_dir_.File(L"scanner.exe"), L"\"" + native + L"\"");
    for (int wait = 0; wait < 2000 && !testing_support::WideFileExists(native + L".held"); ++wait) {
      Sleep(10);
    }
    holds_ = testing_support::WideFileExists(native + L".held");
  }
  bool holds() const { return holds_; }
  // Ends the process, which lets the file go.
  void Release() { process_.reset(); }

 private:
  testing_support::WideTempDir program_dir_;
  std::optional<testing_support::ChildProcess> process_;
  bool holds_ = false;
};

TEST(HeldFilePassWin, AFileHeldForAMomentIsWaitedOutAndOneHeldThroughoutFailsAndSaysWhy) {
  const struct {
    const char* what;
    const char* held;
    bool throughout;  // else: let go 300 ms after the pass began to replace it
  } cases[] = {
      {"update.ini held for a moment", update::kRecordName, false},
      {"the target held for a moment", "kelvane.dll", false},
      {"update.ini held throughout", update::kRecordName, true},
      {"the target held throughout", "kelvane.dll", true},
  };
  testing_support::FileServer server;
  server.Put("/kelvane.dll", "new bytes");
  platform::HttpClient http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir app;
    WriteFileBytes(app.File("kelvane.dll"), "old bytes");
    WriteFileBytes(app.File(update::kRecordName), kOldRecord);
    testing_support::CaseWindow run(http, app.dir());
    std::ostringstream reasons;
    run.context.reasons = &reasons;
    run.AddRow("kelvane.dll", "2024/01/01", server.Url("/kelvane.dll"));
    Holder holder(app.File(c.held));
    ASSERT_TRUE(holder.holds()) << "the holder did not open " << c.held;

    // Lets the file go 300 ms after the new content appeared beside it,
    // which the updater renames over it at once.
    std::atomic<bool> pass_over = false;
    std::thread releaser;
    if (!c.throughout) {
      releaser = std::thread([&] {
        while (!pass_over && TemporariesOf(app.path(), c.held).empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.Release();
      });
    }
    std::optional<update::PassOutcome> outcome;
    std::string failure;
    try {
      outcome = update::RunPass(run.context);
    } catch (const platform::WriteError& error) {
      failure = error.what();
    }
    pass_over = true;
    if (releaser.joinable()) releaser.join();
    holder.Release();

    const bool record_held = c.held == std::string(update::kRecordName);
    const std::string record = ReadFileBytes(app.File(update::kRecordName));
    EXPECT_EQ(
        testing_support::EntriesIn(app.path()),
        (std::set<std::string>{"kelvane.dll", update::kRecordName, std::string(c.held) + ".held"}));
    if (record_held && c.throughout) {
      // The file arrived; the record that would name it cannot be written,
      // which ends the pass as before, and the reasons say why.
      EXPECT_FALSE(outcome);
      EXPECT_EQ(failure, "Unable to write to " + app.File(update::kRecordName));
      EXPECT_NE(reasons.str().find(kHeldText), std::string::npos) << reasons.str();
      EXPECT_EQ(record, kOldRecord);
      continue;
    }
    if (!outcome) {
      ADD_FAILURE() << failure;
      continue;
    }
    if (!c.throughout) {
      EXPECT_EQ(outcome->rows[0], update::RowOutcome{RowKind::kInstalled});
      EXPECT_EQ(ReadFileBytes(app.File("kelvane.dll")), "new bytes");
      EXPECT_EQ(platform::IniFile(app.File(update::kRecordName)).ReadString("kelvane_dll", "Date"),
                "2024/01/01");
      EXPECT_EQ(reasons.str(), "");
    } else {
      EXPECT_EQ(outcome->rows[0].kind, RowKind::kFailed);
      EXPECT_NE(outcome->rows[0].reason.find(kHeldText), std::string::npos)
          << outcome->rows[0].reason;
      EXPECT_EQ(ReadFileBytes(app.File("kelvane.dll")), "old bytes");
      EXPECT_EQ(record, kOldRecord);
      EXPECT_TRUE(run.window.close_requested()) << "the pass went on to its end";
    }
  }
}

}  // namespace
