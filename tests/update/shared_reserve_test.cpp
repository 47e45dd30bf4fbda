// Downloads side by side on one small disk: they keep one free-space reserve
// between them, and room for the record's replacement, so that a file that
// does not fit fails alone and the pass goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/digest.h"
#include "platform/ini_file.h"
#include "platform/space_reserve.h"
#include "tests/support/binary_body.h"
#include "tests/support/file_server.h"
#include "tests/support/small_filesystem.h"
#include "tests/support/temp_dir.h"
#include "tests/update/check_pass_fixture.h"
#include "update/built_in_names.h"
#include "update/download_pass.h"
#include "update/manifest_file_keys.h"

namespace {

using testing_support::BinaryBody;
using testing_support::CaseWindow;
using testing_support::EntriesIn;
using testing_support::FileServer;
using testing_support::ReadFileBytes;
using testing_support::SmallFilesystem;
using testing_support::WriteFileBytes;
using Strings = std::vector<std::string>;

constexpr std::uint64_t kDiskSize = 8 * 1024 * 1024;
constexpr std::uint64_t kReserve = kDiskSize / 100;
// A record larger than the reserve: without room kept for it, the disk could
// be full down to the reserve when it is replaced.
const std::string kRecord = "[pad]\r\nx=" + std::string(200 * 1024, 'p') + "\r\n";

// Two files of which only one fits, each fetched while the other is under
// way, then a small one: the first fits and the second does not, at every
// number of transfers side by side; the small one and the record still fit.
TEST(SharedReserve, TwoTransfersOnASmallDiskKeepOneReserveAndRoomForTheRecord) {
  if (const auto why = SmallFilesystem::WhyUnavailable()) {
    GTEST_SKIP() << "no small filesystem of the test's own: " << *why;
  }
  FileServer server;
  platform::HttpClient http;
  for (const int parallel : {1, 2, 6}) {
    SCOPED_TRACE("transfers side by side: " + std::to_string(parallel));
    std::optional<SmallFilesystem> disk;
    try {
      disk.emplace(kDiskSize);
    } catch (const std::system_error& failure) {
      GTEST_SKIP() << "no mount namespace for a small filesystem: " << failure.what();
    }
    const std::string app = disk->path() + "/";
    WriteFileBytes(app + update::kRecordName, kRecord);
    // What the downloads may write: the free space less the reserve and the
    // room for a copy of the record and its growth.
    const std::uint64_t spare =
        disk->Available() - kReserve - kRecord.size() - platform::ReplacementRoom::kGrowth;
    const std::string large = BinaryBody(spare * 6 / 10);
    server.Put("/first.bin", large);
    server.Put("/second.bin", large);
    server.Put("/small.bin", BinaryBody(4096));

    CaseWindow run(http, app);
    run.context.parallel_transfers = parallel;
    run.AddRow("first.bin", "2024/05/01", server.Url("/first.bin"));
    run.AddRow("second.bin", "2024/05/01", server.Url("/second.bin"));
    run.AddRow("small.bin", "2024/05/01", server.Url("/small.bin"));

    update::RunPass(run.context);

    EXPECT_EQ(run.window.RowStatuses(), (std::vector<std::string>{"完成", "失败", "完成"}));
    EXPECT_TRUE(run.window.close_requested()) << "the pass went on to its end";
    EXPECT_EQ(EntriesIn(disk->path()),
              (std::set<std::string>{"first.bin", "small.bin", update::kRecordName}));
    EXPECT_TRUE(ReadFileBytes(app + "first.bin") == large);
    const platform::IniFile record(app + update::kRecordName);
    EXPECT_EQ(record.ReadString("first_bin", "Date"), "2024/05/01");
    EXPECT_EQ(record.ReadString("second_bin", "Date"), "");
    EXPECT_EQ(record.ReadString("small_bin", "Date"), "2024/05/01");
    EXPECT_GE(disk->Available(), kReserve);
  }
}

// A row as the check lists it, fetching `body` from `path`, with SHA256 and
// Bytes when `bound` says so.
update::UpdateRow Row(const FileServer& server, const std::string& path, const std::string& body,
                      bool bound) {
  update::UpdateRow row =
      testing_support::TickedRow(path.substr(1), "1", "2024/05/01", server.Url(path));
  if (bound) {
    row.sha256 = update::Sha256Text(platform::Sha256Of(body));
    row.bytes = std::to_string(body.size());
  }
  return row;
}

// A pass on a small disk of its own, with a file server made after the
// mount, so that its threads see the small disk as well; skips where the
// machine cannot give one.
class SmallDiskPass : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = SmallFilesystem::WhyUnavailable()) {
      GTEST_SKIP() << "no small filesystem of the test's own: " << *why;
    }
    try {
      disk_.emplace(kDiskSize);
    } catch (const std::system_error& failure) {
      GTEST_SKIP() << "no mount namespace for a small filesystem: " << failure.what();
    }
    server_.emplace();
    run_.emplace(http_, disk_->path() + "/");
    spare = disk_->Available() - kReserve - platform::ReplacementRoom::kGrowth;
  }

  std::optional<SmallFilesystem> disk_;
  std::optional<FileServer> server_;
  platform::HttpClient http_;
  std::optional<CaseWindow> run_;
  // What the downloads may write: the free space less the reserve and the
  // room for the record's replacement.
  std::uint64_t spare = 0;
};

// Rows of known length that do not all fit, fetched four side by side: each
// that fits beside the others is asked for once and arrives; each that does
// not fit is never asked for, and says why. Before, every row that ran into
// the others' writes was asked for again and again.
TEST_F(SmallDiskPass, ARowThatCannotFitIsNotAskedFor) {
  FileServer& server = *server_;
  CaseWindow& run = *run_;
  run.context.parallel_transfers = 4;
  // Three fit, with room to spare for the record.
  const std::string body = BinaryBody(spare * 3 / 10);
  constexpr int kRows = 10;
  for (int i = 0; i < kRows; ++i) {
    const std::string path = "/f" + std::to_string(i) + ".bin";
    server.Put(path, body);
    run.window.AppendRow(Row(server, path, body, true));
  }

  const update::PassOutcome outcome = update::RunPass(run.context);

  for (int i = 0; i < kRows; ++i) {
    const bool fits = i < 3;
    EXPECT_EQ(server.Requests("/f" + std::to_string(i) + ".bin"), fits ? 1 : 0) << i;
    EXPECT_EQ(run.window.RowStatuses()[static_cast<std::size_t>(i)], fits ? "完成" : "失败") << i;
    if (fits) continue;
    const std::string& reason = outcome.rows[static_cast<std::size_t>(i)].reason;
    EXPECT_NE(
        reason.find("not enough free space: " + std::to_string(body.size()) + " bytes needed"),
        std::string::npos)
        << i << ": " << reason;
  }
  EXPECT_TRUE(run.window.close_requested()) << "the pass went on to its end";
}

// A row without Bytes fetched ahead beside a row of known length: the room
// that one holds is not its to take, so it runs out as it arrives ahead of
// its turn (the first row's answer waits until it has); it is tried once
// more at its turn, and not again. The row of known length arrives with one
// request. Before, it ran out on the other's leftovers and was fetched
// again, and the row without Bytes three times.
TEST_F(SmallDiskPass, ARowWithoutBytesThatRunsOutIsTriedOnceMore) {
  FileServer& server = *server_;
  CaseWindow& run = *run_;
  run.context.parallel_transfers = 3;
  const std::string first = BinaryBody(spare / 2);
  const std::string endless_enough = BinaryBody(spare * 6 / 10);
  const std::string small = BinaryBody(4096);
  server.Put("/first.bin", first);
  server.Put("/second.bin", endless_enough);
  server.Put("/third.bin", small);
  // The first answer waits until the second row has filled what the disk
  // lets it have (or, at worst, a while).
  server.SetBeforeAnswer([&](const std::string& path) {
    if (path != "/first.bin" || server.Requests("/first.bin") > 1) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (disk_->Available() > kReserve + platform::ReplacementRoom::kGrowth + first.size() +
                                    platform::ReplacementRoom::kGrowth &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  run.window.AppendRow(Row(server, "/first.bin", first, true));
  run.window.AppendRow(Row(server, "/second.bin", endless_enough, false));
  run.window.AppendRow(Row(server, "/third.bin", small, true));

  update::RunPass(run.context);

  EXPECT_EQ(run.window.RowStatuses(), (Strings{"完成", "失败", "完成"}));
  EXPECT_EQ(server.Requests("/first.bin"), 1);
  EXPECT_EQ(server.Requests("/second.bin"), 2);
  EXPECT_TRUE(ReadFileBytes(disk_->File("first.bin")) == first);
}

}  // namespace
