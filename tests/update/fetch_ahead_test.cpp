// The download pass fetching later rows ahead of their turn: what the user
// sees and what reaches the disk stays in list order, an untick or an edit
// before a row's turn still counts, a failure stays with its row, and no
// more than the allowed number of connections, temporary files and bytes
// ahead exist at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "platform/replacement_name.h"
#include "tests/support/file_server.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/rename_watch.h"
#include "tests/support/sha256_of.h"
#include "tests/support/temp_dir.h"
#if UPDATER_WITH_ZSTD
#include "tests/support/zstd_bodies.h"
#endif
#ifdef _WIN32
#include "tests/support/windows_skips.h"
#else
#include "tests/support/nginx_server.h"
#include "tests/support/test_certificate.h"
#endif
#include "tests/update/check_pass_fixture.h"
#include "tests/update/fake_window.h"
#include "update/built_in_names.h"
#include "update/download_pass.h"
#include "update/manifest_file_keys.h"
#include "update/update_context.h"

namespace {

namespace fs = std::filesystem;

using testing_support::EntriesIn;
using testing_support::RawHttpServer;
using testing_support::ReadFileBytes;
using testing_support::RenameWatch;
using testing_support::WriteFileBytes;

using Strings = std::vector<std::string>;

constexpr char kDone[] = "完成";
constexpr char kFailed[] = "失败";
constexpr char kNotDownloaded[] = "未下载";
constexpr char kOldDate[] = "2020/01/01";
constexpr char kNewDate[] = "2024/01/01";

// How long a held answer waits for what it waits for before it gives up: a
// safety net that keeps a broken client from hanging the test, never a
// measure. Every wait ends as soon as its condition holds.
constexpr std::chrono::seconds kPatience{20};

// Waits until `holds` is true; false when kPatience ran out first.
bool Eventually(const std::function<bool()>& holds) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The updater's temporary files directly in `directory`.
Strings TemporaryFilesIn(const std::string& directory) {
  Strings names;
  for (const std::string& name : EntriesIn(directory)) {
    if (platform::IsReplacementName(name)) names.push_back(name);
  }
  return names;
}

// A program directory with files f0.bin, f1.bin, ... of an older release,
// each recorded in update.ini, a ticked row for each that fetches its new
// body from /f0, /f1, ..., and the pass over them with the fake window.
class AheadPass {
 public:
  static std::string Name(int i) { return "f" + std::to_string(i) + ".bin"; }
  static std::string Path(int i) { return "/f" + std::to_string(i); }
  static std::string Section(int i) { return "f" + std::to_string(i) + "_bin"; }
  static std::string OldBody(int i) { return "old body " + std::to_string(i); }
  static std::string NewBody(int i) { return "the new body of file " + std::to_string(i); }

  // `count` files, fetched `parallel` at a time; `adjust` may change a row
  // before it is listed.
  AheadPass(int count, int parallel,
            const std::function<void(int, update::UpdateRow&)>& adjust = {},
            const platform::HttpTimeouts& timeouts = {})
      : files(count),
        http(timeouts),
        context{window, http, app.dir(), "", testing_support::TestDates()} {
    context.parallel_transfers = parallel;
    std::string record;
    for (int i = 0; i < count; ++i) {
      WriteFileBytes(app.File(Name(i)), OldBody(i));
      record += "[" + Section(i) + "]\r\nDate=" + kOldDate + "\r\n";
      server.Put(Path(i), NewBody(i));
      update::UpdateRow row =
          testing_support::TickedRow(Name(i), "1 KB", kNewDate, server.Url(Path(i)));
      if (adjust) adjust(i, row);
      window.AppendRow(row);
    }
    WriteFileBytes(app.File(update::kRecordName), record);
    server.SetBeforeAnswer([this](const std::string& path) {
      if (path == Path(0) && first_waits_for) first_held_as_planned = Eventually(first_waits_for);
      if (path == Path(held_row) && held_row_waits_for) {
        held_row_as_planned = Eventually(held_row_waits_for);
      }
      if (path == Path(held_until_the_end)) {
        Eventually([this] { return test_ended.load(); });
        held_answer_went_out = true;
      }
    });
  }
  ~AheadPass() { test_ended = true; }

  // Runs the pass, keeping what Installed() gives after each row and the
  // most temporary files seen at once: counted from the client's work
  // handler, on the pass's own thread, while it waits for a row's file.
  void Run() {
    window.ClearLog();
    window.on_messages = [this] {
      after_each_row.push_back(Installed());
      if (on_messages) on_messages();
    };
    platform::HttpWorkHandlers handlers;
    handlers.work = [this](std::int32_t) {
      const int now = static_cast<int>(TemporaryFilesIn(app.path()).size());
      most_temporary_files = std::max(most_temporary_files, now);
      if (on_work) on_work();
    };
    http.SetWorkHandlers(handlers);
    update::RunPass(context);
  }

  // Each file as it stands, in list order: 'N' when the file and its record
  // are new, 'O' when both are old, 'F' when the file is new and its record
  // still to come (the pass records the files that arrived together, before
  // it waits for the next), '?' for anything else, such as a record ahead of
  // its file.
  std::string Installed() const {
    const platform::IniFile record(app.File(update::kRecordName));
    std::string states;
    for (int i = 0; i < files; ++i) {
      const std::string bytes = ReadFileBytes(app.File(Name(i)));
      const std::string date = record.ReadString(Section(i), "Date");
      if (bytes == NewBody(i) && date == kNewDate) {
        states += 'N';
      } else if (bytes == NewBody(i) && date == kOldDate) {
        states += 'F';
      } else if (bytes == OldBody(i) && date == kOldDate) {
        states += 'O';
      } else {
        states += '?';
      }
    }
    return states;
  }

  // The files after each row, as Installed() gave them with a file whose
  // record is still to come counted as new.
  Strings FilesAfterEachRow() const {
    Strings states = after_each_row;
    for (std::string& state : states) std::replace(state.begin(), state.end(), 'F', 'N');
    return states;
  }

  // What FilesAfterEachRow() gives when every row is installed at its turn.
  Strings InstalledInListOrder() const {
    Strings states;
    for (int i = 1; i <= files; ++i) {
      states.push_back(std::string(static_cast<std::size_t>(i), 'N') +
                       std::string(static_cast<std::size_t>(files - i), 'O'));
    }
    return states;
  }

  // The window's log of a pass in which every row is ticked and arrives.
  Strings LogOfAPassInstallingEveryRow() const {
    Strings log = testing_support::PassBeginsLog(files);
    for (int i = 0; i < files; ++i) {
      const Strings row = testing_support::RowInstalledLog(i);
      log.insert(log.end(), row.begin(), row.end());
    }
    const Strings ending = testing_support::PassEndsLog();
    log.insert(log.end(), ending.begin(), ending.end());
    return log;
  }

  // Whether file i's new body lies whole in a temporary file beside it: it
  // arrived, and is not in place yet.
  bool ArrivedAhead(int i) const {
    for (const std::string& name : TemporaryFilesIn(app.path())) {
      std::error_code error;
      const auto size = fs::file_size(app.File(name), error);
      if (!error && name.starts_with(Name(i) + ".") && size == NewBody(i).size()) return true;
    }
    return false;
  }

  const int files;
  // Read by the server's threads: set before the pass runs.
  std::function<bool()> first_waits_for;  // holds /f0's answer back until true
  int held_until_the_end = -1;            // the file whose answer waits for the test's end
  int held_row = -1;                      // the file whose answer waits for held_row_waits_for
  std::function<bool()> held_row_waits_for;
  std::atomic<bool> held_row_as_planned = false;
  std::atomic<bool> first_held_as_planned = false;
  std::atomic<bool> held_answer_went_out = false;
  std::atomic<bool> test_ended = false;
  testing_support::FileServer server;
  testing_support::TempDir app;
  testing_support::FakeWindow window;
  platform::HttpClient http;
  update::UpdateContext context;
  // Called after each row besides noting Installed(), and from the work
  // handler besides counting the temporary files.
  std::function<void()> on_messages;
  std::function<void()> on_work;
  Strings after_each_row;
  int most_temporary_files = 0;
};

// The first file is held back until the next three have arrived whole
// beside their targets. The rows still go "下载中" then "完成" one after
// another, each file is put in place at its own turn, never before, and as
// many files as allowed are on their way at a time. The four files that
// were in by then are recorded by one write, after the last of them.
TEST(FetchAheadTest, RowsAdvanceAndInstallInListOrderWhileLaterFilesArriveFirst) {
  AheadPass pass(8, 4);
  pass.first_waits_for = [&pass] {
    return pass.ArrivedAhead(1) && pass.ArrivedAhead(2) && pass.ArrivedAhead(3);
  };
  RenameWatch renames(pass.app.path());

  pass.Run();

  EXPECT_TRUE(pass.first_held_as_planned);
  EXPECT_EQ(pass.window.log(), pass.LogOfAPassInstallingEveryRow());
  EXPECT_EQ(pass.FilesAfterEachRow(), pass.InstalledInListOrder());
  ASSERT_EQ(pass.after_each_row.size(), 8u);
  EXPECT_EQ(Strings(pass.after_each_row.begin(), pass.after_each_row.begin() + 4),
            (Strings{"FOOOOOOO", "FFOOOOOO", "FFFOOOOO", "FFFFOOOO"}));
  EXPECT_EQ(pass.Installed(), "NNNNNNNN");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(pass.server.Requests(AheadPass::Path(i)), 1) << i;
    EXPECT_EQ(renames.RenamesOnto(AheadPass::Name(i)), 1) << i;
  }
  const int record_writes = renames.RenamesOnto(update::kRecordName);
  EXPECT_GE(record_writes, 2);
  EXPECT_LE(record_writes, 5) << "the first four files share one record write";
  EXPECT_EQ(pass.most_temporary_files, 4);
  EXPECT_EQ(TemporaryFilesIn(pass.app.path()), Strings{});
}

// Before the pass waits for a file, the files in place are recorded: the
// answer for the third file is held until the first two are in place and
// recorded, which would never come if the record waited for the third.
TEST(FetchAheadTest, TheFilesInPlaceAreRecordedBeforeThePassWaitsForTheNext) {
  for (const int parallel : {1, 2}) {
    SCOPED_TRACE(parallel);
    AheadPass pass(4, parallel);
    pass.held_row = 2;
    pass.held_row_waits_for = [&pass] { return pass.Installed() == "NNOO"; };

    pass.Run();

    EXPECT_TRUE(pass.held_row_as_planned);
    EXPECT_EQ(pass.FilesAfterEachRow(), pass.InstalledInListOrder());
    EXPECT_EQ(pass.Installed(), "NNNN");
  }
}

// A row unticked before its turn is not installed, whether its file had
// arrived already or was still on its way: its transfer is given up, its
// temporary file removed, and the file and its record stay as they were.
TEST(FetchAheadTest, ARowUntickedWhileFetchedAheadIsNotInstalled) {
  const struct {
    const char* what;
    bool on_its_way;         // else: it arrived whole before the untick
    bool from_work_handler;  // else: unticked between two files
  } cases[] = {
      {"arrived, unticked between two files", false, false},
      {"arrived, unticked while the first file comes in", false, true},
      {"on its way, unticked between two files", true, false},
      {"on its way, unticked while the first file comes in", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AheadPass pass(6, 4);
    if (c.on_its_way) {
      pass.held_until_the_end = 2;
      pass.first_waits_for = [&pass] { return pass.server.Requests(AheadPass::Path(2)) > 0; };
    } else {
      pass.first_waits_for = [&pass] { return pass.ArrivedAhead(2); };
    }
    std::function<void()>& user = c.from_work_handler ? pass.on_work : pass.on_messages;
    user = [&pass, done = false]() mutable {
      if (!std::exchange(done, true)) pass.window.Untick(2);
    };

    pass.Run();

    EXPECT_TRUE(pass.first_held_as_planned);
    EXPECT_EQ(pass.window.RowStatuses(),
              (Strings{kDone, kDone, kNotDownloaded, kDone, kDone, kDone}));
    EXPECT_EQ(pass.FilesAfterEachRow(),
              (Strings{"NOOOOO", "NNOOOO", "NNOOOO", "NNONOO", "NNONNO", "NNONNN"}));
    EXPECT_EQ(pass.server.Requests(AheadPass::Path(2)), 1);
    EXPECT_EQ(TemporaryFilesIn(pass.app.path()), Strings{});
    // The pass did not wait for the file it gave up.
    EXPECT_FALSE(pass.held_answer_went_out);
  }
}

// A row that was not ticked when the rows after it were started, and is
// ticked later, is fetched at its turn; the download it needs then does not
// take the count beyond the limit.
TEST(FetchAheadTest, ARowTickedAfterThePassBeganIsFetchedAtItsTurn) {
  for (const int parallel : {1, 2, 3}) {
    SCOPED_TRACE("parallel " + std::to_string(parallel));
    AheadPass pass(5, parallel);
    pass.window.Untick(1);
    pass.on_messages = [&pass, done = false]() mutable {
      if (!std::exchange(done, true)) pass.window.Tick(1);
    };

    pass.Run();

    EXPECT_EQ(pass.window.log(), pass.LogOfAPassInstallingEveryRow());
    EXPECT_EQ(pass.FilesAfterEachRow(), pass.InstalledInListOrder());
    EXPECT_EQ(pass.server.Requests(AheadPass::Path(1)), 1);
    EXPECT_LE(pass.most_temporary_files, parallel);
    EXPECT_EQ(TemporaryFilesIn(pass.app.path()), Strings{});
  }
}

// A row fetched ahead whose transfer or body fails shows "失败" at its turn
// and keeps its file and record; the rows around it, fetched side by side
// with it, arrive. Some of these failures happen while the pass waits for
// another row's file.
TEST(FetchAheadTest, AFetchedAheadRowThatFailsFailsAloneAtItsTurn) {
  const std::string body = AheadPass::NewBody(1);
  RawHttpServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial",
                    RawHttpServer::After::kClose);
  std::ostringstream chunked_response;
  chunked_response << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                   << std::hex << body.size() << "\r\n"
                   << body << "\r\n0\r\n\r\n";
  RawHttpServer chunked(chunked_response.str(), RawHttpServer::After::kClose);
  platform::Sha256Digest wrong = testing_support::Sha256Of(body);
  wrong[0] ^= 1;
  const std::string digest = update::Sha256Text(testing_support::Sha256Of(body));
  const struct {
    const char* what;
    std::function<void(update::UpdateRow&)> adjust;
  } cases[] = {
      {"not found",
       [](update::UpdateRow& row) { row.texts[update::UpdateRow::kAddress] += "-missing"; }},
      {"cut in the body",
       [&](update::UpdateRow& row) { row.texts[update::UpdateRow::kAddress] = cut.Url("/f1"); }},
      {"another digest",
       [&](update::UpdateRow& row) {
         row.sha256 = update::Sha256Text(wrong);
         row.bytes = std::to_string(body.size());
       }},
      {"announced a length other than its Bytes",
       [&](update::UpdateRow& row) {
         row.sha256 = digest;
         row.bytes = std::to_string(body.size() + 1);
       }},
      {"a body without a length that runs past its Bytes",
       [&](update::UpdateRow& row) {
         row.texts[update::UpdateRow::kAddress] = chunked.Url("/f1");
         row.sha256 = digest;
         row.bytes = std::to_string(body.size() - 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AheadPass pass(4, 4, [&c](int i, update::UpdateRow& row) {
      if (i == 1) c.adjust(row);
    });

    pass.Run();

    EXPECT_EQ(pass.window.RowStatuses(), (Strings{kDone, kFailed, kDone, kDone}));
    EXPECT_EQ(pass.FilesAfterEachRow(), (Strings{"NOOO", "NOOO", "NONO", "NONN"}));
    EXPECT_EQ(TemporaryFilesIn(pass.app.path()), Strings{});
  }
}

// A row whose name or address was edited after its file was fetched ahead
// gets what it names at its turn: the file fetched for the old values is
// dropped and never put in place.
TEST(FetchAheadTest, ARowEditedWhileFetchedAheadIsFetchedAgainAsItNowReads) {
  const struct {
    const char* what;
    std::function<void(testing_support::FakeWindow&, const std::string& other_url)> edit;
    const char* lands_at;
    const char* body;
  } cases[] = {
      {"another name",
       [](testing_support::FakeWindow& window, const std::string&) {
         window.EditCaption(1, "renamed.bin");
       },
       "renamed.bin", "the new body of file 1"},
      {"another address",
       [](testing_support::FakeWindow& window, const std::string& other_url) {
         window.SetRowText(1, update::UpdateRow::kAddress, other_url);
       },
       "f1.bin", "from elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AheadPass pass(3, 3);
    pass.server.Put("/elsewhere", "from elsewhere");
    pass.first_waits_for = [&pass] { return pass.ArrivedAhead(1); };
    pass.on_messages = [&, done = false]() mutable {
      if (!std::exchange(done, true)) c.edit(pass.window, pass.server.Url("/elsewhere"));
    };

    pass.Run();

    EXPECT_TRUE(pass.first_held_as_planned);
    EXPECT_EQ(pass.window.RowStatuses(), (Strings{kDone, kDone, kDone}));
    EXPECT_EQ(ReadFileBytes(pass.app.File(c.lands_at)), c.body);
    const int fetches_of_f1 = std::string(c.lands_at) == "renamed.bin" ? 2 : 1;
    EXPECT_EQ(pass.server.Requests(AheadPass::Path(1)), fetches_of_f1);
    if (std::string(c.lands_at) == "renamed.bin") {
      EXPECT_EQ(ReadFileBytes(pass.app.File("f1.bin")), AheadPass::OldBody(1));
      const platform::IniFile record(pass.app.File(update::kRecordName));
      EXPECT_EQ(record.ReadString("f1_bin", "Date"), kOldDate);
      EXPECT_EQ(record.ReadString("renamed_bin", "Date"), kNewDate);
    }
    EXPECT_EQ(TemporaryFilesIn(pass.app.path()), Strings{});
  }
}

// A close asked for while the first file comes in, with the next ones
// fetched ahead, lets the pass go on to its end as before.
TEST(FetchAheadTest, ACloseRequestedWhileFilesAreFetchedAheadLetsThePassFinish) {
  AheadPass pass(4, 3);
  pass.on_work = [&pass, done = false]() mutable {
    if (!std::exchange(done, true)) pass.window.Close();
  };

  pass.Run();

  Strings expected = pass.LogOfAPassInstallingEveryRow();
  expected.insert(std::find(expected.begin(), expected.end(), "row 0 status 完成"), "close");
  EXPECT_EQ(pass.window.log(), expected);
  EXPECT_EQ(pass.FilesAfterEachRow(), pass.InstalledInListOrder());
}

// A record that cannot be written stops the pass at its first write, which
// comes before the pass waits for a file: the files that arrived together
// are in place (their record behind them, as after a crash), the one still
// on its way is given up and leaves no temporary file, and no later row
// shows a change. The rows whose files are in place say they went
// unrecorded.
TEST(FetchAheadTest, APassStoppedByItsRecordLeavesNoFileFetchedAhead) {
  AheadPass pass(4, 3);
  fs::remove(pass.app.File(update::kRecordName));
  fs::create_directory(pass.app.File(update::kRecordName));
  pass.first_waits_for = [&pass] { return pass.ArrivedAhead(1) && pass.ArrivedAhead(2); };
  pass.held_until_the_end = 3;

  EXPECT_THROW(pass.Run(), platform::WriteError);

  EXPECT_TRUE(pass.first_held_as_planned);
  const Strings row2 = testing_support::Joined(
      {testing_support::RowInstalledLog(2),
       {"row 0 status 未记录", "row 1 status 未记录", "row 2 status 未记录"}});
  const Strings& log = pass.window.log();
  ASSERT_GE(log.size(), row2.size());
  EXPECT_EQ(Strings(log.end() - static_cast<std::ptrdiff_t>(row2.size()), log.end()), row2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadFileBytes(pass.app.File(AheadPass::Name(i))), AheadPass::NewBody(i)) << i;
  }
  EXPECT_EQ(ReadFileBytes(pass.app.File("f3.bin")), AheadPass::OldBody(3));
  EXPECT_EQ(TemporaryFilesIn(pass.app.path()), Strings{});
}

// The server never sees more connections at once than the pass may use, and
// with room for more than one, it does see more than one: the first answer
// is held back until a second connection is open. The temporary files
// follow the same limit, and reach it.
TEST(FetchAheadTest, ThePassUsesAsManyConnectionsAsAllowedAndNoMore) {
  const struct {
    int parallel;
    bool wait_for_a_second_connection;
  } cases[] = {{1, false}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("parallel " + std::to_string(c.parallel));
    AheadPass pass(20, c.parallel);
    if (c.wait_for_a_second_connection) {
      pass.first_waits_for = [&pass] {
        return pass.server.connections().WaitForMost(2, std::chrono::milliseconds(1));
      };
    }

    pass.Run();

    EXPECT_EQ(pass.FilesAfterEachRow(), pass.InstalledInListOrder());
    EXPECT_LE(pass.server.connections().most(), c.parallel);
    if (c.wait_for_a_second_connection) {
      EXPECT_TRUE(pass.first_held_as_planned);
      EXPECT_GE(pass.server.connections().most(), 2);
    }
    EXPECT_EQ(pass.most_temporary_files, c.parallel);
  }
}

// The rows fetched ahead hold at most bytes_ahead together beyond the row
// whose turn it is, each counted by its Bytes: with room for 20 connections
// and for three bodies, four temporary files exist at most (the current
// row's and three), and the files are still installed in list order.
TEST(FetchAheadTest, TheRowsFetchedAheadHoldNoMoreBytesThanAllowed) {
  AheadPass pass(20, 20, [](int i, update::UpdateRow& row) {
    row.bytes = std::to_string(AheadPass::NewBody(i).size());
  });
  // Bodies of 22 and 23 bytes: three fit, four do not.
  pass.context.bytes_ahead = 3 * static_cast<std::int64_t>(AheadPass::NewBody(19).size());

  pass.Run();

  EXPECT_EQ(pass.FilesAfterEachRow(), pass.InstalledInListOrder());
  EXPECT_EQ(pass.most_temporary_files, 4);
}

// A row fetched ahead as a patch holds its base in memory until its turn,
// and that counts towards bytes_ahead too: with room for three bodies, but
// only two bodies and their bases, three temporary files exist at most.
TEST(FetchAheadTest, ThePatchBasesHeldAheadCountTowardsTheBytesAllowed) {
#if UPDATER_WITH_ZSTD
  AheadPass pass(20, 20, [](int i, update::UpdateRow& row) {
    row.bytes = std::to_string(AheadPass::NewBody(i).size());
    row.sha256 = update::Sha256Text(testing_support::Sha256Of(AheadPass::NewBody(i)));
    row.patch_base = update::Sha256Text(testing_support::Sha256Of(AheadPass::OldBody(i)));
    row.patch_url = row.texts[update::UpdateRow::kAddress] + ".zstpatch";
    row.patch_bytes = std::to_string(
        testing_support::ZstdPatch(AheadPass::OldBody(i), AheadPass::NewBody(i)).size());
  });
  for (int i = 0; i < pass.files; ++i) {
    pass.server.Put(AheadPass::Path(i) + ".zstpatch",
                    testing_support::ZstdPatch(AheadPass::OldBody(i), AheadPass::NewBody(i)));
  }
  // Bodies of 22 and 23 bytes, bases of 10 and 11.
  pass.context.bytes_ahead = 3 * static_cast<std::int64_t>(AheadPass::NewBody(19).size());

  pass.Run();

  EXPECT_EQ(pass.FilesAfterEachRow(), pass.InstalledInListOrder());
  EXPECT_EQ(pass.most_temporary_files, 3);
#else
  GTEST_SKIP() << "this build fetches no patches";
#endif
}

// Over HTTP/2 the files share one connection, and once a completed transfer
// has shown that, the pass fetches as many side by side as
// multiplexed_transfers allows; over HTTP/1.1 it stays at
// parallel_transfers. Either way every file is installed in list order.
TEST(FetchAheadTest, OverHttp2MoreFilesAreFetchedSideBySideThanOverHttp11) {
#ifdef _WIN32
  GTEST_SKIP() << testing_support::kNoHttp2UnderWine;
#else
  if (const auto why = testing_support::NginxServer::Unavailable()) GTEST_SKIP() << *why;
  constexpr int kFiles = 30;
  const testing_support::TempDir docroot;
  for (int i = 0; i < kFiles; ++i)
    WriteFileBytes(docroot.File("f" + std::to_string(i)), AheadPass::NewBody(i));
  const testing_support::TestCertificate certificate;
  using Protocols = testing_support::NginxServer::Protocols;
  const struct {
    const char* what;
    Protocols protocols;
    int most_temporary_files;
  } cases[] = {
      {"HTTP/2", Protocols::kHttp2AndHttp11, 10},
      {"HTTP/1.1 only", Protocols::kHttp11Only, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::NginxServer server(docroot.path(), certificate, c.protocols);
    const testing_support::TempDir app;
    testing_support::FakeWindow window;
    platform::HttpClient http({}, certificate.cert_path());
    update::UpdateContext context{window, http, app.dir(), "", testing_support::TestDates()};
    context.parallel_transfers = 2;
    context.multiplexed_transfers = 10;
    for (int i = 0; i < kFiles; ++i) {
      window.AppendRow(testing_support::TickedRow(AheadPass::Name(i), "1 KB", kNewDate,
                                                  server.Url(AheadPass::Path(i))));
    }
    int most = 0;
    platform::HttpWorkHandlers handlers;
    handlers.work = [&](std::int32_t) {
      most = std::max(most, static_cast<int>(TemporaryFilesIn(app.path()).size()));
    };
    http.SetWorkHandlers(handlers);

    update::RunPass(context);

    EXPECT_EQ(most, c.most_temporary_files);
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(ReadFileBytes(app.File(AheadPass::Name(i))), AheadPass::NewBody(i)) << i;
    }
  }
#endif
}

}  // namespace

namespace {

// One row of each kind of hostile answer, fetched side by side with the
// others or one at a time: the pass ends, the row shows "失败" at its turn
// with its file and record as they were and no temporary file left, and
// the rows around it arrive.
TEST(FetchAheadTest, AHostileAnswerFailsItsRowAloneAndThePassEnds) {
  using std::chrono::milliseconds;
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const auto endless = [](std::string head, std::string piece) {
    return std::make_unique<RawHttpServer>(std::move(head),
                                           RawHttpServer::Endless{std::move(piece)});
  };
  const struct {
    const char* what;
    std::function<std::unique_ptr<RawHttpServer>()> hostile;  // serves row 1
    bool lively_first_row;  // row 0 comes slowly, for longer than row 1 takes
  } cases[] = {
      {"an endless redirect body",
       [&] {
         return endless("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n\r\n",
                        std::string(65536, 'r'));
       },
       false},
      {"an endless body of status 399",
       [&] { return endless("HTTP/1.1 399 Odd\r\n\r\n", std::string(65536, 'o')); }, false},
      {"an endless chunk extension",
       [&] { return endless(chunked + "1;", std::string(65536, 'a')); }, false},
      {"endless trailers",
       [&] { return endless(chunked + "1\r\nx\r\n0\r\n", "X-Trailer: more and more\r\n"); }, false},
      // 115 bytes at 25 a second, never silent for the stall limit but
      // below the floor, beside a first row that keeps coming in.
      {"a drip beside a lively transfer",
       [] {
         return std::make_unique<RawHttpServer>(
             "HTTP/1.1 200 OK\r\nContent-Length: 75\r\n\r\n" + std::string(75, 'd'),
             RawHttpServer::After::kClose, milliseconds(40));
       },
       true},
  };
  // The endless answers meet the limit besides the body with the usual time
  // limits, whatever else loads the machine; the drip meets a rate floor of
  // 100 bytes in 1.5 s, which it misses by far (about 37 bytes in that time,
  // cut some 3 s before its last byte) and the lively row clears fifteen
  // times over. The window is long enough that a loaded machine which holds
  // an ordinary row's server back for a moment does not cut that row.
  platform::HttpTimeouts drip_limits;
  drip_limits.stall = milliseconds(3000);
  drip_limits.rate_window = milliseconds(1500);
  drip_limits.rate_floor = 100;
  std::string left_out;
  for (const auto& c : cases) {
    const platform::HttpTimeouts timeouts =
        c.lively_first_row ? drip_limits : platform::HttpTimeouts{};
#ifdef _WIN32
    // Windows counts a transfer's bytes as libcurl takes them in, a header
    // line once it is whole (client_socket_win.cpp): the lively row's long
    // header line is silence there until it ends.
    if (c.lively_first_row) {
      left_out = c.what;
      continue;
    }
#endif
    for (const int parallel : {1, 6}) {
      SCOPED_TRACE(std::string(c.what) + ", parallel " + std::to_string(parallel));
      const std::unique_ptr<RawHttpServer> hostile = c.hostile();
      // About 1,000 bytes a second for one and a half: a header line of its
      // own that comes a byte at a time, then the new body.
      const RawHttpServer lively(
          "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(1500, 's') + "\r\nContent-Length: " +
              std::to_string(AheadPass::NewBody(0).size()) + "\r\n\r\n" + AheadPass::NewBody(0),
          RawHttpServer::After::kClose, milliseconds(1));
      AheadPass pass(
          4, parallel,
          [&](int i, update::UpdateRow& row) {
            if (i == 1) row.texts[update::UpdateRow::kAddress] = hostile->Url("/f1");
            if (i == 0 && c.lively_first_row) {
              row.texts[update::UpdateRow::kAddress] = lively.Url("/f0");
            }
          },
          timeouts);

      pass.Run();

      EXPECT_EQ(pass.window.RowStatuses(), (Strings{kDone, kFailed, kDone, kDone}));
      EXPECT_EQ(pass.FilesAfterEachRow(), (Strings{"NOOO", "NOOO", "NONO", "NONN"}));
      EXPECT_EQ(TemporaryFilesIn(pass.app.path()), Strings{});
    }
  }
  if (!left_out.empty())
    GTEST_SKIP() << "left out under Windows: " << left_out << "; the others ran";
}

// A cookie that the first file's response sets, and that the second file's
// server asks for, reaches the second file's request as it did when files
// came one at a time: a request fetched ahead without it is made again at
// its turn. A cookie for another path changes nothing.
TEST(FetchAheadTest, ACookieSetByOneFileReachesTheNextAsOneAtATime) {
  const struct {
    const char* what;
    const char* cookie;  // set by /f0
    bool needed_by_f1;
    int ahead_requests_of_f1;  // with room to fetch ahead
  } cases[] = {
      {"a cookie the next file needs", "pass=open; Path=/", true, 2},
      {"a cookie for the first file's path only", "pass=open; Path=/f0", false, 1},
  };
  for (const auto& c : cases) {
    for (const int parallel : {1, 6}) {
      SCOPED_TRACE(std::string(c.what) + ", parallel " + std::to_string(parallel));
      AheadPass pass(3, parallel);
      pass.server.SetCookieAt(AheadPass::Path(0), c.cookie);
      if (c.needed_by_f1) pass.server.RequireCookieAt(AheadPass::Path(1), "pass=open");
      if (parallel > 1) {
        // The second file's request goes out before the cookie arrives.
        pass.first_waits_for = [&pass] { return pass.server.Requests(AheadPass::Path(1)) > 0; };
      }

      pass.Run();

      EXPECT_EQ(pass.first_held_as_planned, parallel > 1);
      EXPECT_EQ(pass.window.RowStatuses(), (Strings{kDone, kDone, kDone}));
      EXPECT_EQ(pass.FilesAfterEachRow(), pass.InstalledInListOrder());
      EXPECT_EQ(pass.server.Requests(AheadPass::Path(0)), 1);
      EXPECT_EQ(pass.server.Requests(AheadPass::Path(1)),
                parallel > 1 ? c.ahead_requests_of_f1 : 1);
      EXPECT_EQ(TemporaryFilesIn(pass.app.path()), Strings{});
    }
  }
}

}  // namespace
