#include "update/download.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/digest.h"
#include "tests/support/binary_body.h"
#include "tests/support/cut_responses.h"
#include "tests/support/environment.h"
#include "tests/support/file_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/sha256_of.h"
#include "tests/support/short_stall.h"
#include "tests/support/small_filesystem.h"
#include "tests/support/status_routes.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
// File modes and the TLS server's certificate are POSIX's and OpenSSL's.
#include "tests/support/file_mode.h"
#include "tests/support/test_certificate.h"
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::BinaryBody;
using testing_support::EntriesIn;
using testing_support::LoopbackServer;
using testing_support::RawHttpServer;
using testing_support::ReadFileBytes;
using testing_support::ShortStall;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

const std::string kOld = std::string("old\0content", 11);

class DownloadToFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::AddStatusRoutes(server_.server(), binary_, outside_.File("secret"),
                                     &requests_);
    WriteFileBytes(outside_.File("secret"), "must not be copied");
    server_.Start();
#ifndef _WIN32
    tls_.server().Get("/binary", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(binary_, "application/octet-stream");
    });
    tls_.Start();
#endif
  }

  // Downloads url with expected twice, over an existing executable file and
  // where no file is yet. A success puts exactly body in place; a failure
  // leaves the old file (bytes and mode) or no file; no temporary file is
  // ever left. On POSIX systems the file keeps its mode, a new one gets the
  // umask's.
  void ExpectTargetAfter(const std::string& what, const std::string& url,
                         const update::ExpectedBody& expected, bool ok, const std::string& body) {
#ifndef _WIN32
    const mode_t fresh_mode = 0666 & ~testing_support::CurrentUmask();
#endif
    for (const bool existing : {true, false}) {
      const std::string target = dir_.File("kelvane.bin");
      fs::remove(target);
      if (existing) {
        WriteFileBytes(target, kOld);
#ifndef _WIN32
        ASSERT_EQ(chmod(target.c_str(), 0755), 0);
#endif
      }
      const std::string label = what + (existing ? ", over a file" : ", new file");

      EXPECT_EQ(update::DownloadToFile(ClientFor(url), url, target, expected), ok) << label;

      const std::set<std::string> expected_entries =
          ok || existing ? std::set<std::string>{"kelvane.bin"} : std::set<std::string>{};
      EXPECT_EQ(EntriesIn(dir_.path()), expected_entries) << label;
      if (ok) {
        EXPECT_TRUE(ReadFileBytes(target) == body) << label;
      } else if (existing) {
        EXPECT_EQ(ReadFileBytes(target), kOld) << label;
      }
#ifndef _WIN32
      if (ok || existing) {
        EXPECT_EQ(testing_support::FileMode(target), existing ? 0755 : fresh_mode) << label;
      }
#endif
    }
  }

  // Only the silent server's cases wait for a stall, so only they take the
  // short stall limit; the others keep the default limits, which no loaded
  // machine comes near.
  platform::HttpClient& ClientFor(const std::string& url) {
    return url.starts_with(silent_.Url("/")) ? stall_client_ : client_;
  }

  const std::string binary_ = BinaryBody(1024 * 1024 + 5);
  std::atomic<int> requests_{0};
  TempDir dir_;
  TempDir outside_;
  LoopbackServer server_;
#ifndef _WIN32
  testing_support::TestCertificate certificate_;
  LoopbackServer tls_{certificate_.MakeServer()};
#endif
  RawHttpServer cut_{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial",
                     RawHttpServer::After::kClose};
  RawHttpServer chunks_cut_{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npartial\r\n",
                            RawHttpServer::After::kClose};
  RawHttpServer chunked_{
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n",
      RawHttpServer::After::kClose};
  RawHttpServer until_close_{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello",
                             RawHttpServer::After::kClose};
  RawHttpServer silent_{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
                        RawHttpServer::After::kHold};
  platform::HttpClient client_;
  platform::HttpClient stall_client_{ShortStall()};
};

TEST_F(DownloadToFileTest, TargetHoldsTheOldFileOrTheWholeNewOne) {
  const struct {
    const char* name;
    std::string url;
    bool ok;
    std::string body;  // when ok
  } cases[] = {
      {"binary body", server_.Url("/binary"), true, binary_},
      {"empty body", server_.Url("/empty"), true, ""},
      {"redirect chain", server_.Url("/hops/2"), true, "arrived"},
      {"404", server_.Url("/missing"), false, ""},
      {"500", server_.Url("/broken"), false, ""},
      {"redirect loop", server_.Url("/loop"), false, ""},
      {"redirect to a file: address", server_.Url("/to-file"), false, ""},
      {"connection dropped mid-body", cut_.Url("/file"), false, ""},
      {"chunked body cut short", chunks_cut_.Url("/file"), false, ""},
      {"server stalls mid-body", silent_.Url("/file"), false, ""},
  // The Windows build's TLS is tested against a server outside the test
  // program (HttpClientTlsTest): the loopback servers have no TLS there.
#ifndef _WIN32
      {"https with a self-signed certificate", tls_.Url("/binary"), false, ""},
#endif
  };
  for (const auto& c : cases) ExpectTargetAfter(c.name, c.url, {}, c.ok, c.body);
}

// A body is held to its manifest entry's Bytes and SHA256, whether its
// length is announced, chunked or given by the server's close; a body that
// differs anywhere leaves the target as it was.
TEST_F(DownloadToFileTest, ABodyMustMatchItsExpectedLengthAndDigest) {
  const auto digest_of = [](const std::string& body) { return testing_support::Sha256Of(body); };
  platform::Sha256Digest wrong = digest_of(binary_);
  wrong[31] ^= 1;
  const auto size = static_cast<std::int64_t>(binary_.size());
  const struct {
    const char* name;
    std::string url;
    update::ExpectedBody expected;
    bool ok;
    std::string body;  // when ok
  } cases[] = {
      {"length and digest as sent",
       server_.Url("/binary"),
       {size, digest_of(binary_)},
       true,
       binary_},
      {"the digest alone",
       server_.Url("/binary"),
       {std::nullopt, digest_of(binary_)},
       true,
       binary_},
      {"the length alone", server_.Url("/binary"), {size, std::nullopt}, true, binary_},
      {"a chunked body as expected", chunked_.Url("/file"), {5, digest_of("hello")}, true, "hello"},
      {"a body up to the close as expected",
       until_close_.Url("/file"),
       {5, digest_of("hello")},
       true,
       "hello"},
      {"an empty body as expected", server_.Url("/empty"), {0, digest_of("")}, true, ""},
      {"one bit of the digest differs", server_.Url("/binary"), {size, wrong}, false, ""},
      {"a wrong digest without a length", server_.Url("/binary"), {std::nullopt, wrong}, false, ""},
      {"announced one byte more than expected",
       server_.Url("/binary"),
       {size - 1, std::nullopt},
       false,
       ""},
      {"announced one byte fewer than expected",
       server_.Url("/binary"),
       {size + 1, std::nullopt},
       false,
       ""},
      {"announced a length other than expected, then silence",
       silent_.Url("/file"),
       {7, std::nullopt},
       false,
       ""},
      {"a chunked body one byte too long", chunked_.Url("/file"), {4, std::nullopt}, false, ""},
      {"a chunked body one byte too short", chunked_.Url("/file"), {6, std::nullopt}, false, ""},
      {"a body up to the close one byte too long",
       until_close_.Url("/file"),
       {4, std::nullopt},
       false,
       ""},
      {"a body up to the close one byte too short",
       until_close_.Url("/file"),
       {6, std::nullopt},
       false,
       ""},
  };
  for (const auto& c : cases) ExpectTargetAfter(c.name, c.url, c.expected, c.ok, c.body);
}

// A response counts only once its final header block and then its body are
// complete; a connection dropped anywhere earlier leaves the old file.
TEST_F(DownloadToFileTest, OnlyACompleteResponseReplacesTheTarget) {
  const std::string target = dir_.File("kelvane.bin");
  for (const auto& c : testing_support::ClosedResponses()) {
    WriteFileBytes(target, kOld);
    RawHttpServer raw(c.bytes, RawHttpServer::After::kClose);

    EXPECT_EQ(update::DownloadToFile(client_, raw.Url("/file"), target), c.complete) << c.where;

    EXPECT_EQ(ReadFileBytes(target), c.complete ? c.body : kOld) << c.where;
    EXPECT_EQ(EntriesIn(dir_.path()), std::set<std::string>{"kelvane.bin"}) << c.where;
  }
}

// A target that cannot be written fails before any request is made, and
// nothing is created.
TEST_F(DownloadToFileTest, UnwritableTargetsFailWithoutATransfer) {
  WriteFileBytes(dir_.File("plain-file"), "x");
  fs::create_directory(dir_.File("a-directory"));
  WriteFileBytes(dir_.File("a-directory/inside"), "kept");
  const struct {
    const char* name;
    std::string target;
  } cases[] = {
      {"directory that does not exist", dir_.File("no-such-dir/kelvane.bin")},
      {"parent is a regular file", dir_.File("plain-file/kelvane.bin")},
      {"target is a directory", dir_.File("a-directory")},
      {"target names a directory by a trailing /", dir_.File("a-directory/")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(update::DownloadToFile(client_, server_.Url("/binary"), c.target)) << c.name;
    EXPECT_EQ(requests_.load(), 0) << c.name;
  }
  EXPECT_EQ(EntriesIn(dir_.path()), (std::set<std::string>{"plain-file", "a-directory"}));
  EXPECT_EQ(EntriesIn(dir_.File("a-directory")), std::set<std::string>{"inside"});
  EXPECT_EQ(ReadFileBytes(dir_.File("plain-file")), "x");
}

// A download keeps free space in reserve on its target's filesystem, 1 % of
// this small one: a body that would cut into it fails while it streams, and
// so does a body without end; a body that fits arrives. The failures leave
// the old file and give back every byte they took.
TEST(DownloadToFileSpaceTest, KeepsFreeSpaceInReserve) {
  using testing_support::SmallFilesystem;
  if (const auto why = SmallFilesystem::WhyUnavailable()) {
    GTEST_SKIP() << "no small filesystem of the test's own: " << *why;
  }
  constexpr std::uint64_t kSize = 8 * 1024 * 1024;
  constexpr std::uint64_t kReserve = kSize / 100;
  constexpr std::uint64_t kMargin = 64 * 1024;
  static_assert(kMargin < kReserve, "the disk itself has room for every body");
  SmallFilesystem disk(kSize);
  const std::string target = disk.File("kelvane.bin");

  WriteFileBytes(target, kOld);
  const std::uint64_t available = disk.Available();
  const std::uint64_t spare = available - kReserve;
  const std::string fitting = BinaryBody(spare - kMargin);
  const std::string too_long = BinaryBody(spare + kMargin);

  LoopbackServer server;
  std::atomic<int> requests{0};
  auto& s = server.server();
  s.Get("/fitting", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(fitting, "application/octet-stream");
  });
  s.Get("/too-long", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(too_long, "application/octet-stream");
  });
  s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_chunked_content_provider(
        "application/octet-stream",
        [piece = BinaryBody(64 * 1024)](size_t, httplib::DataSink& sink) {
          return sink.write(piece.data(), piece.size());
        });
  });
  server.Start();
  platform::HttpClient client;

  const struct {
    const char* name;
    const char* path;
    bool ok;
  } cases[] = {
      {"a body that fits", "/fitting", true},
      {"a body that would cut into the reserve", "/too-long", false},
      {"a body without a length that never ends", "/endless", false},
  };
  for (const auto& c : cases) {
    WriteFileBytes(target, kOld);
    ASSERT_EQ(disk.Available(), available) << c.name;

    EXPECT_EQ(update::DownloadToFile(client, server.Url(c.path), target), c.ok) << c.name;

    EXPECT_EQ(EntriesIn(disk.path()), std::set<std::string>{"kelvane.bin"}) << c.name;
    if (c.ok) {
      EXPECT_TRUE(ReadFileBytes(target) == fitting) << c.name;
    } else {
      EXPECT_EQ(ReadFileBytes(target), kOld) << c.name;
      EXPECT_EQ(disk.Available(), available) << c.name;
    }
  }

  // A disk below the reserve already fails every download before its request.
  WriteFileBytes(target, kOld);
  WriteFileBytes(disk.File("filler"), std::string(spare + 8192, 'f'));
  ASSERT_LT(disk.Available(), kReserve);
  const int requests_before = requests.load();
  EXPECT_FALSE(update::DownloadToFile(client, server.Url("/fitting"), target));
  EXPECT_EQ(requests.load(), requests_before);
  EXPECT_EQ(ReadFileBytes(target), kOld);
  EXPECT_EQ(EntriesIn(disk.path()), (std::set<std::string>{"filler", "kelvane.bin"}));
}

// The same client carries on after failures: the next download works.
TEST_F(DownloadToFileTest, ClientServesTheNextDownloadAfterAFailure) {
  const std::string target = dir_.File("update.ini");
  EXPECT_FALSE(update::DownloadToFile(client_, cut_.Url("/file"), target));
  EXPECT_FALSE(update::DownloadToFile(client_, server_.Url("/missing"), target));
  EXPECT_TRUE(update::DownloadToFile(client_, server_.Url("/binary"), target));
  EXPECT_TRUE(ReadFileBytes(target) == binary_);
}

// Downloads started together run side by side and are installed in any
// order, each with its own body, whichever arrived first.
TEST(DownloadTest, DownloadsStartedTogetherAreInstalledInAnyOrder) {
  testing_support::FileServer server;
  TempDir dir;
  platform::HttpClient client;
  client.SetConnectionLimit(4);
  std::vector<std::unique_ptr<update::Download>> downloads;
  for (int i = 0; i < 4; ++i) {
    const std::string name = std::to_string(i);
    server.Put("/" + name, BinaryBody(100000 + static_cast<std::size_t>(i)));
    downloads.push_back(std::make_unique<update::Download>(client, server.Url("/" + name),
                                                           dir.File(name), update::ExpectedBody{}));
  }

  for (const int i : {2, 0, 3, 1}) {
    EXPECT_TRUE(downloads[static_cast<std::size_t>(i)]->Install()) << i;
    EXPECT_TRUE(ReadFileBytes(dir.File(std::to_string(i))) ==
                BinaryBody(100000 + static_cast<std::size_t>(i)))
        << i;
  }
  EXPECT_EQ(EntriesIn(dir.path()), (std::set<std::string>{"0", "1", "2", "3"}));
}

// A download given up before it is installed, here while its body streams
// in, gets no more of it: its temporary file goes, its target stays as it
// was, and the client goes on with the others.
TEST(DownloadTest, ADownloadGivenUpMidBodyLeavesItsTargetAndNothingElse) {
  // 1 MiB in pieces of 1 KiB, a millisecond apart: it is still streaming
  // when the download beside it is done.
  testing_support::FileServer::Options pieces;
  pieces.piece = 1024;
  pieces.pause = std::chrono::milliseconds(1);
  testing_support::FileServer slow(pieces);
  testing_support::FileServer quick;
  TempDir dir;
  const std::string target = dir.File("kelvane.bin");
  WriteFileBytes(target, kOld);
  slow.Put("/big", BinaryBody(1024 * 1024));
  quick.Put("/small", "small");
  quick.Put("/again", "again");
  platform::HttpClient client;
  client.SetConnectionLimit(2);
  auto big =
      std::make_unique<update::Download>(client, slow.Url("/big"), target, update::ExpectedBody{});
  // The small body waits until the big one has begun to arrive, so that
  // finishing it drives the big one into its body.
  const auto big_began = [&dir] {
    for (const std::string& name : EntriesIn(dir.path())) {
      std::error_code error;
      if (name.starts_with("kelvane.bin.") && fs::file_size(dir.File(name), error) > 0 && !error) {
        return true;
      }
    }
    return false;
  };
  quick.SetBeforeAnswer([&](const std::string& path) {
    // At most 20 s, a safety net that no working client meets.
    for (int i = 0; path == "/small" && i < 20000 && !big_began(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  EXPECT_TRUE(update::Download(client, quick.Url("/small"), dir.File("small"), {}).Install());
  big.reset();

  EXPECT_EQ(ReadFileBytes(target), kOld);
  EXPECT_EQ(EntriesIn(dir.path()), (std::set<std::string>{"kelvane.bin", "small"}));
  // The next download runs while the server may still be sending the big
  // body: none of it may reach the download that was given up.
  EXPECT_TRUE(update::DownloadToFile(client, quick.Url("/again"), dir.File("again")));
  EXPECT_EQ(ReadFileBytes(target), kOld);
  EXPECT_EQ(EntriesIn(dir.path()), (std::set<std::string>{"kelvane.bin", "small", "again"}));
}

// A Get from within a transfer of the same client is a programming error,
// not a failed download: the program ends, with the error's message, instead
// of answering false and carrying on.
TEST(DownloadDeathTest, ADownloadFromWithinATransferEndsTheProgram) {
  // The servers run threads of their own: the dying child starts afresh. It
  // runs this test again from its start and dies without removing what it
  // made; it makes its folders inside this one, which the test removes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir made_by_children;
  testing_support::ScopedEnvironment environment;
#ifdef _WIN32
  environment.Set("TMP", made_by_children.path()).Set("TEMP", made_by_children.path());
#else
  environment.Set("TMPDIR", made_by_children.path());
#endif
  TempDir dir;
  testing_support::FileServer server;
  server.Put("/binary", BinaryBody(64 * 1024));
  platform::HttpClient client;
  const std::string url = server.Url("/binary");
  const std::string target = dir.File("kelvane.bin");
  const struct {
    const char* name;
    std::function<void()> on_begin;
  } cases[] = {
      {"a download from a work handler",
       [&] { update::DownloadToFile(client, url, dir.File("inner.bin")); }},
      {"a Get from a work handler", [&] { client.Get(url, [](std::string_view) {}); }},
  };
  for (const auto& c : cases) {
    platform::HttpWorkHandlers handlers;
    handlers.begin = [&c](std::int32_t) { c.on_begin(); };
    client.SetWorkHandlers(handlers);
    EXPECT_DEATH(update::DownloadToFile(client, url, target),
                 "HttpClient::Start called during a transfer")
        << c.name;
  }
}

}  // namespace
