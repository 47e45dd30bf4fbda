// Downloads whose connection breaks: the rest is asked for and goes on into
// the same file, a server that answers the request for the rest wrongly is
// refused, and a part left by a run that was killed or gave up is gone on
// from by the next run, or swept once no row lists its body.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/replacement_name.h"
#include "tests/support/binary_body.h"
#include "tests/support/file_server.h"
#include "tests/support/range_server.h"
#include "tests/support/sha256_of.h"
#include "tests/support/temp_dir.h"
#include "tests/update/check_pass_fixture.h"
#include "tests/update/fake_window.h"
#include "update/built_in_names.h"
#include "update/download_pass.h"
#include "update/kept_part.h"
#include "update/manifest_file_keys.h"
#include "update/update_context.h"
#if UPDATER_WITH_ZSTD
#include "tests/support/zstd_bodies.h"
#endif

namespace {

namespace fs = std::filesystem;

using testing_support::EntriesIn;
using testing_support::RangeServer;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

constexpr char kDone[] = "完成";
constexpr char kFailed[] = "失败";
constexpr char kOld[] = "the old file";
// Past the sizes that are hashed and written as they arrive, so the part is
// read back for its hash and the rest is written behind it.
const std::string kBody = testing_support::BinaryBody(700 * 1024);
const std::string kReplaced = testing_support::BinaryBody(710 * 1024).substr(1000, 700 * 1024);
constexpr std::int64_t kCut = 100'000;

platform::HttpTimeouts QuickResumes() {
  platform::HttpTimeouts timeouts;
  timeouts.resume_backoff = std::chrono::milliseconds(5);
  return timeouts;
}

std::string DigestOf(const std::string& body) {
  return update::Sha256Text(testing_support::Sha256Of(body));
}

std::string KeptName(const std::string& file, const std::string& body) {
  return platform::ReplacementName(file, DigestOf(body));
}

// The updater's files beside the targets: temporary ones and kept parts.
std::vector<std::string> PartsIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const std::string& name : EntriesIn(directory)) {
    if (platform::IsReplacementName(name) || !platform::KeptPartDigest(name).empty()) {
      names.push_back(name);
    }
  }
  return names;
}

// A program directory with big.bin, which the pass fetches from a server
// that cuts where told, and two small files beside it from an ordinary one,
// so that rows are fetched ahead, `parallel` at a time.
class ResumePass {
 public:
  ResumePass(RangeServer& cutting, int parallel, const std::string& body = kBody,
             std::string zstd_url = {}, std::int64_t zstd_bytes = 0)
      : http(QuickResumes()), context{window, http, app.dir(), "", testing_support::TestDates()} {
    context.parallel_transfers = parallel;
    WriteFileBytes(app.File("big.bin"), kOld);
    update::UpdateRow big =
        testing_support::TickedRow("big.bin", "300 KB", "2024/01/01", cutting.Url("/big"));
    big.sha256 = DigestOf(body);
    big.bytes = std::to_string(body.size());
    if (!zstd_url.empty()) {
      big.zstd_url = std::move(zstd_url);
      big.zstd_bytes = std::to_string(zstd_bytes);
    }
    window.AppendRow(big);
    for (const char* name : {"a.txt", "b.txt"}) {
      plain.Put(std::string("/") + name, std::string("small ") + name);
      window.AppendRow(testing_support::TickedRow(name, "1 KB", "2024/01/01",
                                                  plain.Url(std::string("/") + name)));
    }
  }

  void Run() { update::RunPass(context); }
  std::string Status(int row) const {
    return window.rows()[static_cast<std::size_t>(row)].texts[update::UpdateRow::kStatus];
  }

  testing_support::TempDir app;
  testing_support::FileServer plain;
  testing_support::FakeWindow window;
  platform::HttpClient http;
  update::UpdateContext context;
};

class ResumeTest : public ::testing::TestWithParam<int> {};

TEST_P(ResumeTest, ABrokenBodyGoesOnFromWhereItStoppedOrFailsAsTheServerAnswers) {
  struct Case {
    const char* what;
    RangeServer::Cuts cuts;
    RangeServer::Ranges ranges;
    bool replaced;  // the file on the server changes after the first response
    const char* status;
    std::string installed;
    int range_requests;
    int requests;
  };
  const int attempts = QuickResumes().resume_attempts;
  const Case cases[] = {
      {"cut once: one request for the rest",
       {{kCut}},
       RangeServer::Ranges::kHonour,
       false,
       kDone,
       kBody,
       1,
       2},
      {"cut every time at the same point: given up after the attempts",
       {{kCut}, true},
       RangeServer::Ranges::kHonour,
       false,
       kFailed,
       kOld,
       attempts,
       1 + attempts},
      {"the whole body again (200) to the request for the rest: from 0",
       {{kCut}},
       RangeServer::Ranges::kIgnore,
       false,
       kDone,
       kBody,
       1,
       2},
      {"a rest that starts elsewhere: refused",
       {{kCut}},
       RangeServer::Ranges::kWrongStart,
       false,
       kFailed,
       kOld,
       1,
       2},
      {"a rest of another total: refused",
       {{kCut}},
       RangeServer::Ranges::kWrongTotal,
       false,
       kFailed,
       kOld,
       1,
       2},
      {"a file replaced meanwhile (If-Range no longer matches): its new body from 0",
       {{kCut}},
       RangeServer::Ranges::kHonour,
       true,
       kDone,
       kReplaced,
       1,
       2},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    RangeServer server(kBody, each.cuts, each.ranges);
    // The row lists the body that the pass installs in the end.
    ResumePass pass(server, GetParam(), each.replaced ? kReplaced : kBody);
    if (each.replaced) server.ReplaceAfterNextResponse(kReplaced, "\"second\"");
    pass.Run();
    EXPECT_EQ(pass.Status(0), each.status);
    EXPECT_EQ(ReadFileBytes(pass.app.File("big.bin")), each.installed);
    EXPECT_EQ(server.range_requests(), each.range_requests);
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(each.requests));
    EXPECT_EQ(pass.Status(1), kDone);
    EXPECT_EQ(pass.Status(2), kDone);
    if (each.range_requests > 0) {
      const std::string second = server.requests()[1];
      EXPECT_NE(second.find("Range: bytes=" + std::to_string(kCut) + "-\r\n"), std::string::npos)
          << second;
      EXPECT_NE(second.find("If-Range: \"first\"\r\n"), std::string::npos) << second;
    }
    // A body that the connection cut keeps its part for the next run; a
    // refused one, or one in place, leaves nothing.
    const std::vector<std::string> expected_parts =
        each.status == kFailed && each.ranges == RangeServer::Ranges::kHonour
            ? std::vector<std::string>{KeptName("big.bin", kBody)}
            : std::vector<std::string>{};
    EXPECT_EQ(PartsIn(pass.app.path()), expected_parts);
  }
}

TEST_P(ResumeTest, TheNextRunGoesOnFromThePartARunThatGaveUpLeft) {
  testing_support::TempDir shared;
  std::string app_dir;
  {
    RangeServer cutting(kBody, {{kCut}, true});
    ResumePass first(cutting, GetParam());
    first.Run();
    ASSERT_EQ(first.Status(0), kFailed);
    // The same program directory for the second run.
    for (const std::string& name : EntriesIn(first.app.path())) {
      fs::copy_file(first.app.File(name), shared.File(name));
    }
  }
  ASSERT_EQ(ReadFileBytes(shared.File(KeptName("big.bin", kBody))), kBody.substr(0, kCut));
  RangeServer whole(kBody, {});
  ResumePass second(whole, GetParam());
  for (const std::string& name : EntriesIn(shared.path())) {
    // Removed first: MinGW's copy_file does not overwrite.
    fs::remove(second.app.File(name));
    fs::copy_file(shared.File(name), second.app.File(name));
  }
  second.Run();
  EXPECT_EQ(second.Status(0), kDone);
  EXPECT_EQ(ReadFileBytes(second.app.File("big.bin")), kBody);
  ASSERT_EQ(whole.requests().size(), 1u);
  EXPECT_NE(whole.requests()[0].find("Range: bytes=" + std::to_string(kCut) + "-\r\n"),
            std::string::npos);
  EXPECT_EQ(PartsIn(second.app.path()), std::vector<std::string>{});
}

TEST_P(ResumeTest, APartLeftByAKilledRunIsGoneOnFromOrSweptAsTheListSays) {
  struct Case {
    const char* what;
    std::string listed;  // the body the row lists now
    RangeServer::Ranges ranges;
    int range_requests;
    int requests;
  };
  const Case cases[] = {
      {"the same body listed: the sweep leaves the part and the download goes on from it", kBody,
       RangeServer::Ranges::kHonour, 1, 1},
      {"another body listed: the part is swept and the new body comes whole", kReplaced,
       RangeServer::Ranges::kHonour, 0, 1},
      {"a server that answers the range wrongly: the part goes, the body comes whole", kBody,
       RangeServer::Ranges::kWrongStart, 1, 2},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    RangeServer server(each.listed, {}, each.ranges);
    ResumePass pass(server, GetParam(), each.listed);
    // What a run killed in the middle of the body leaves: the part as far
    // as it was written, and a fresh temporary file of a record write.
    WriteFileBytes(pass.app.File(KeptName("big.bin", kBody)), kBody.substr(0, kCut));
    WriteFileBytes(pass.app.File(platform::ReplacementName(update::kRecordName, "abc123")), "x");
    pass.Run();
    EXPECT_EQ(pass.Status(0), kDone);
    EXPECT_EQ(ReadFileBytes(pass.app.File("big.bin")), each.listed);
    EXPECT_EQ(server.range_requests(), each.range_requests);
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(each.requests));
    EXPECT_EQ(PartsIn(pass.app.path()), std::vector<std::string>{});
  }
}

#if UPDATER_WITH_ZSTD
TEST_P(ResumeTest, ACompressedCopyCutOnceGoesOnThroughTheSameDecoder) {
  const std::string body = testing_support::Ledger(4000, 7);
  const std::string frame = testing_support::ZstdFrame(body);
  RangeServer server(frame, {{static_cast<std::int64_t>(frame.size() / 2)}});
  ResumePass pass(server, GetParam(), body, server.Url("/big.zst"),
                  static_cast<std::int64_t>(frame.size()));
  pass.Run();
  EXPECT_EQ(pass.Status(0), kDone);
  EXPECT_EQ(ReadFileBytes(pass.app.File("big.bin")), body);
  EXPECT_EQ(server.range_requests(), 1);
  EXPECT_EQ(server.requests().size(), 2u);
}
#endif

INSTANTIATE_TEST_SUITE_P(FetchAhead, ResumeTest, ::testing::Values(1, 6),
                         [](const ::testing::TestParamInfo<int>& width) {
                           return "Width" + std::to_string(width.param);
                         });

}  // namespace
