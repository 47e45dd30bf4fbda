#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/http_client.h"
#include "tests/support/loopback_server.h"
#include "tests/support/sha256_of.h"
#include "tests/support/temp_dir.h"
#include "update/download.h"
#if UPDATER_WITH_ZSTD
#include "tests/support/zstd_bodies.h"
#endif

namespace {

#if UPDATER_WITH_ZSTD

using testing_support::Ledger;
using testing_support::LoopbackServer;
using testing_support::ReadFileBytes;
using testing_support::Sha256Of;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using testing_support::ZstdFrame;
using testing_support::ZstdStreamFrame;

// The site serves the plain file at /plain and whatever a case puts at
// /copy (nothing: 404), counting the requests for each.
class CompressedDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/plain", [this](const httplib::Request&, httplib::Response& res) {
      ++plain_requests_;
      if (plain_)
        res.set_content(*plain_, "application/octet-stream");
      else
        res.status = 404;
    });
    server_.server().Get("/copy", [this](const httplib::Request&, httplib::Response& res) {
      ++copy_requests_;
      if (copy_)
        res.set_content(*copy_, "application/octet-stream");
      else
        res.status = 404;
    });
    server_.Start();
  }

  const std::string body_ = Ledger(20000, 3);
  std::optional<std::string> plain_ = body_;
  std::optional<std::string> copy_;
  std::atomic<int> plain_requests_{0}, copy_requests_{0};
  TempDir dir_;
  LoopbackServer server_;
  platform::HttpClient client_;
};

TEST_F(CompressedDownloadTest, TheCopyIsUsedWhenItDecodesToTheFileElseThePlainFile) {
  const std::string right = ZstdFrame(body_);
  std::string changed = body_;
  changed[body_.size() / 2] = 'X';
  // A frame that says its content size asks for a window of that size.
  const std::string bomb = ZstdFrame(std::string(body_.size() * 400, 'x'));
  const std::string stream_bomb = ZstdStreamFrame(std::string(body_.size() * 400, 'x'), 17);
  const std::string wide_window = ZstdStreamFrame(body_, 27);
  const std::string fitting_window =
      ZstdStreamFrame(body_, update::WindowLogReaching(static_cast<std::int64_t>(body_.size())));
  const auto size = [](const std::string& bytes) {
    return static_cast<std::int64_t>(bytes.size());
  };
  const struct {
    const char* message;
    std::optional<std::string> copy;
    std::int64_t copy_bytes;  // ZstdBytes
    bool plain_served;
    bool installed, came_compressed;
    const char* compressed_failure;  // a part of it; "" when none
  } cases[] = {
      {"a sound copy", right, static_cast<std::int64_t>(right.size()), true, true, true, ""},
      {"the copy is missing", std::nullopt, 100, true, true, false, "404"},
      {"the copy is corrupt",
       [&] {
         std::string wrong = right;
         wrong[wrong.size() / 2] = static_cast<char>(wrong[wrong.size() / 2] ^ 0x5a);
         return wrong;
       }(),
       static_cast<std::int64_t>(right.size()), true, true, false, "the compressed copy"},
      {"the copy decodes to other bytes of the same length", ZstdFrame(changed),
       static_cast<std::int64_t>(ZstdFrame(changed).size()), true, true, false, "SHA-256 differs"},
      {"the copy is longer than ZstdBytes", right, static_cast<std::int64_t>(right.size()) - 1,
       true, true, false, "announced"},
      {"the copy ends early", right.substr(0, right.size() - 3),
       static_cast<std::int64_t>(right.size()) - 3, true, true, false, "ends inside"},
      {"a bomb that says its size is refused from its header", bomb, size(bomb), true, true, false,
       "too much memory"},
      {"a bomb of unknown size is cut at Bytes", stream_bomb, size(stream_bomb), true, true, false,
       "more than the expected"},
      {"a frame asking for a larger window than the file needs", wide_window, size(wide_window),
       true, true, false, "too much memory"},
      {"a frame of unknown size whose window holds the file", fitting_window, size(fitting_window),
       true, true, true, ""},
      {"the copy and the plain file fail", std::nullopt, 100, false, false, false, "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    copy_ = c.copy;
    plain_ = c.plain_served ? std::optional<std::string>(body_) : std::nullopt;
    plain_requests_ = 0;
    copy_requests_ = 0;
    const std::string target = dir_.File("ledger.dll");
    WriteFileBytes(target, "old");
    const update::ExpectedBody expected{static_cast<std::int64_t>(body_.size()), Sha256Of(body_)};
    update::Download download(client_, server_.Url("/plain"), target, expected,
                              update::CompressedBody{server_.Url("/copy"), c.copy_bytes});
    EXPECT_EQ(download.Install(), c.installed) << download.failure();
    EXPECT_EQ(ReadFileBytes(target), c.installed ? body_ : "old");
    EXPECT_EQ(download.came_compressed(), c.came_compressed);
    EXPECT_NE(download.compressed_failure().find(c.compressed_failure), std::string::npos)
        << download.compressed_failure();
    EXPECT_EQ(download.compressed_failure().empty(), std::string(c.compressed_failure).empty());
    EXPECT_EQ(copy_requests_, 1);
    EXPECT_EQ(plain_requests_, c.came_compressed ? 0 : 1) << "the plain file in the same pass";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left";
  }
}

#else

TEST(CompressedDownloadTest, NeedsZstd) {
  GTEST_SKIP() << "this build fetches no compressed copies";
}

#endif

}  // namespace
