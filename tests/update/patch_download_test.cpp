#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"
#ifndef _WIN32
#include "tests/support/child_process.h"
#endif
#include "tests/support/loopback_server.h"
#include "tests/support/sha256_of.h"
#include "tests/support/temp_dir.h"
#include "update/download.h"
#if UPDATER_WITH_ZSTD
#include "tests/support/zstd_bodies.h"
#endif

namespace {

#if UPDATER_WITH_ZSTD

using testing_support::Edited;
using testing_support::Ledger;
using testing_support::LoopbackServer;
using testing_support::ReadFileBytes;
using testing_support::Sha256Of;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using testing_support::ZstdFrame;
using testing_support::ZstdPatch;
using testing_support::ZstdStreamFrame;
using Way = update::Download::Way;

// The site serves the plain file at /plain, and whatever a case puts at
// /copy and /patch (nothing: 404), counting the requests for each.
class PatchDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Serve("/plain", plain_, plain_requests_);
    Serve("/copy", copy_, copy_requests_);
    Serve("/patch", patch_, patch_requests_);
    server_.Start();
  }

  void Serve(const char* path, std::optional<std::string>& body, std::atomic<int>& requests) {
    server_.server().Get(path, [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      if (!body) {
        res.status = 404;
      } else if (!between_halves_) {
        res.set_content(*body, "application/octet-stream");
      } else {
        // Sent in two halves, with between_halves_ run after the first.
        res.set_content_provider(
            body->size(), "application/octet-stream",
            [this, &body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              const std::size_t half = body->size() / 2;
              if (offset == half) between_halves_();
              const std::size_t end = offset < half ? half : body->size();
              return sink.write(body->data() + offset, end - offset);
            });
      }
    });
  }

  const std::string old_ = Ledger(20000, 3);
  const std::string new_ = Edited(old_);
  std::optional<std::string> plain_ = new_, copy_, patch_;
  std::atomic<int> plain_requests_{0}, copy_requests_{0}, patch_requests_{0};
  std::function<void()> between_halves_;
  TempDir dir_;
  LoopbackServer server_;
  platform::HttpClient client_;
};

TEST_F(PatchDownloadTest, ThePatchIsUsedOnItsBaseElseTheCopyElseThePlainFile) {
  const std::string right_patch = ZstdPatch(old_, new_);
  const std::string right_copy = ZstdFrame(new_);
  ASSERT_LT(right_patch.size() * 5, right_copy.size()) << "the patch is the cheap way";
  std::string other = new_;
  other[new_.size() / 2] = 'X';
  const std::string bomb = ZstdStreamFrame(old_ + std::string(new_.size() * 100, 'x'), 17, old_);
  const std::string wide_window = ZstdStreamFrame(new_, 27, old_);
  const auto size = [](const std::string& bytes) {
    return static_cast<std::int64_t>(bytes.size());
  };
  const struct {
    const char* message;
    std::optional<std::string> local;  // the file in place; nullopt: none
    std::optional<std::string> patch, copy;
    std::int64_t patch_bytes;  // PatchBytes
    Way came;
    bool patch_asked;           // whether the patch was requested at all
    const char* patch_failure;  // a part of it; "" when none
  } cases[] = {
      {"the patch on its base", old_, right_patch, right_copy, size(right_patch), Way::kPatch, true,
       ""},
      {"the file in place was edited", old_ + "x", right_patch, right_copy, size(right_patch),
       Way::kCompressed, false, "not the one the patch was made from"},
      // The system's own words for a missing file differ (Windows' are in
      // the user's language); the reason names the file.
      {"no file in place", std::nullopt, right_patch, right_copy, size(right_patch),
       Way::kCompressed, false, "ledger.dll"},
      {"the patch decodes to other bytes", old_, ZstdPatch(old_, other), right_copy,
       size(ZstdPatch(old_, other)), Way::kCompressed, true, "SHA-256 differs"},
      {"a bomb is cut at Bytes", old_, bomb, right_copy, size(bomb), Way::kCompressed, true,
       "more than the expected"},
      {"the patch asks for a larger window than the file needs", old_, wide_window, right_copy,
       size(wide_window), Way::kCompressed, true, "too much memory"},
      {"the patch is longer than PatchBytes", old_, right_patch, right_copy, size(right_patch) - 1,
       Way::kCompressed, true, "announced"},
      {"the patch is missing, the copy too", old_, std::nullopt, std::nullopt, 100, Way::kPlain,
       true, "404"},
      {"the patch and the copy are corrupt", old_,
       right_patch.substr(0, right_patch.size() - 2) + "zz", right_copy.substr(3),
       size(right_patch), Way::kPlain, true, "the patch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    patch_ = c.patch;
    copy_ = c.copy;
    plain_requests_ = copy_requests_ = patch_requests_ = 0;
    const std::string target = dir_.File("ledger.dll");
    std::filesystem::remove(target);
    if (c.local) WriteFileBytes(target, *c.local);
    const update::ExpectedBody expected{size(new_), Sha256Of(new_)};
    update::Download download(
        client_, server_.Url("/plain"), target, expected,
        update::CompressedBody{server_.Url("/copy"), c.copy ? size(*c.copy) : 100},
        update::PatchBody{Sha256Of(old_), {server_.Url("/patch"), c.patch_bytes}});
    EXPECT_TRUE(download.Install()) << download.failure();
    EXPECT_EQ(ReadFileBytes(target), new_);
    EXPECT_EQ(download.way(), c.came);
    EXPECT_NE(download.patch_failure().find(c.patch_failure), std::string::npos)
        << download.patch_failure();
    EXPECT_EQ(download.patch_failure().empty(), std::string(c.patch_failure).empty());
    EXPECT_EQ(patch_requests_, c.patch_asked ? 1 : 0);
    EXPECT_EQ(copy_requests_, c.came == Way::kPatch ? 0 : 1);
    EXPECT_EQ(plain_requests_, c.came == Way::kPlain ? 1 : 0) << "the next way in the same pass";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left";
  }
}

// The bars follow the bytes that travel: the patch's, not the file's.
TEST_F(PatchDownloadTest, ProgressCountsThePatchsBytes) {
  WriteFileBytes(dir_.File("ledger.dll"), old_);
  patch_ = ZstdPatch(old_, new_);
  const auto patch_bytes = static_cast<std::int64_t>(patch_->size());
  std::vector<std::int32_t> maxima, counts;
  platform::HttpWorkHandlers handlers;
  handlers.begin = [&](std::int32_t maximum) { maxima.push_back(maximum); };
  handlers.work = [&](std::int32_t count) { counts.push_back(count); };
  client_.SetWorkHandlers(handlers);
  const update::ExpectedBody expected{static_cast<std::int64_t>(new_.size()), Sha256Of(new_)};
  update::Download download(
      client_, server_.Url("/plain"), dir_.File("ledger.dll"), expected, std::nullopt,
      update::PatchBody{Sha256Of(old_), {server_.Url("/patch"), patch_bytes}});
  ASSERT_TRUE(download.Install()) << download.failure();
  ASSERT_EQ(download.way(), Way::kPatch);
  EXPECT_EQ(maxima, std::vector<std::int32_t>{platform::ScaledWorkMaximum(patch_bytes)});
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), platform::ScaledWorkCount(patch_bytes, patch_bytes));
}

TEST_F(PatchDownloadTest, WithoutACopyAFailedPatchFallsBackToThePlainFile) {
  WriteFileBytes(dir_.File("ledger.dll"), old_);
  patch_ = ZstdPatch(old_ + "other base", new_);
  const update::ExpectedBody expected{static_cast<std::int64_t>(new_.size()), Sha256Of(new_)};
  update::Download download(
      client_, server_.Url("/plain"), dir_.File("ledger.dll"), expected, std::nullopt,
      update::PatchBody{Sha256Of(old_),
                        {server_.Url("/patch"), static_cast<std::int64_t>(patch_->size())}});
  EXPECT_TRUE(download.Install()) << download.failure();
  EXPECT_EQ(download.way(), Way::kPlain);
  EXPECT_NE(download.patch_failure(), "");
  EXPECT_EQ(ReadFileBytes(dir_.File("ledger.dll")), new_);
  EXPECT_EQ(copy_requests_, 0);
  EXPECT_EQ(plain_requests_, 1);
}

// Another process that cuts the file in place short while its patch
// arrives cannot end the updater (with SIGBUS, as it could while the file
// was mapped), nor change what the patch decodes against: the bytes that
// were hashed, which the download holds.
TEST_F(PatchDownloadTest, AFileCutShortWhileItsPatchArrivesIsNoBaseForIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the process that cuts the file short is a POSIX program";
#else
  // The servers run threads of their own: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string target = dir_.File("ledger.dll");
  WriteFileBytes(target, old_);
  patch_ = ZstdPatch(old_, new_);
  between_halves_ = [&] {
    testing_support::ChildProcess truncate =
        testing_support::ChildProcess::Start("truncate", {"-s", "0", target});
    ASSERT_EQ(truncate.Wait(), 0);
  };
  const update::ExpectedBody expected{static_cast<std::int64_t>(new_.size()), Sha256Of(new_)};
  EXPECT_EXIT(
      {
        update::Download download(
            client_, server_.Url("/plain"), target, expected, std::nullopt,
            update::PatchBody{Sha256Of(old_),
                              {server_.Url("/patch"), static_cast<std::int64_t>(patch_->size())}});
        const bool installed = download.Install();
        const bool truncated = patch_requests_ == 1;
        // No destructors run: the server's threads are still at work.
        std::_Exit(installed && truncated && download.way() == Way::kPatch &&
                           ReadFileBytes(target) == new_
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

// A frame whose last decoded bytes exactly fill the decoder's output buffer
// (128 KiB) ends there all the same: files of every size around that
// boundary take their patch, and without one their compressed copy.
TEST_F(PatchDownloadTest, FilesOfEverySizeTakeTheirPatchAndTheirCopy) {
  constexpr std::size_t kKi = 1024;
  const std::size_t sizes[] = {0,         1,          128 * kKi - 1, 128 * kKi, 128 * kKi + 1,
                               256 * kKi, 1024 * kKi, 4096 * kKi};
  const std::string text = Ledger(200000, 7);
  ASSERT_GE(text.size(), sizes[std::size(sizes) - 1]);
  for (const std::size_t size : sizes) {
    const std::string body = text.substr(text.size() - size);
    const std::string base = Edited(body) + "an older version";
    const update::ExpectedBody expected{static_cast<std::int64_t>(size), Sha256Of(body)};
    plain_ = body;
    copy_ = ZstdFrame(body);
    patch_ = ZstdPatch(base, body);
    const auto bytes = [](const std::optional<std::string>& frame) {
      return static_cast<std::int64_t>(frame->size());
    };
    const struct {
      const char* way;
      std::optional<update::PatchBody> patch;
      Way came;
    } ways[] = {
        {"the patch", update::PatchBody{Sha256Of(base), {server_.Url("/patch"), bytes(patch_)}},
         Way::kPatch},
        {"the copy", std::nullopt, Way::kCompressed},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(std::to_string(size) + " bytes by " + way.way);
      const std::string target = dir_.File("ledger.dll");
      WriteFileBytes(target, base);
      update::Download download(client_, server_.Url("/plain"), target, expected,
                                update::CompressedBody{server_.Url("/copy"), bytes(copy_)},
                                way.patch);
      EXPECT_TRUE(download.Install()) << download.failure();
      EXPECT_EQ(download.way(), way.came)
          << download.patch_failure() << "; " << download.compressed_failure();
      EXPECT_EQ(ReadFileBytes(target), body);
    }
  }
}

#else

TEST(PatchDownloadTest, NeedsZstd) { GTEST_SKIP() << "this build fetches no patches"; }

#endif

}  // namespace
