// Transfers that run side by side on one client: Start, Finish and the
// connection limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "tests/support/binary_body.h"
#include "tests/support/connection_count.h"
#include "tests/support/loopback_server.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/temp_dir.h"
#ifdef _WIN32
#include "tests/support/windows_skips.h"
#else
#include "tests/support/nginx_server.h"
#include "tests/support/test_certificate.h"
#endif

namespace {

using platform::HttpClient;
using platform::HttpError;
using platform::HttpTransfer;
using testing_support::BinaryBody;
using testing_support::ConnectionCount;
using testing_support::LoopbackServer;
using testing_support::RawHttpServer;
using testing_support::TempDir;
#ifndef _WIN32
using testing_support::NginxServer;
using testing_support::TestCertificate;
#endif

// Long enough never to pass while the client behaves; only a client that
// does not open the connections it should waits this long.
constexpr auto kHoldLimit = std::chrono::seconds(10);

// A transfer with the body it has received so far.
struct Fetching {
  std::string body;
  int pieces = 0;
  std::unique_ptr<HttpTransfer> transfer;
};

std::unique_ptr<Fetching> StartFetching(HttpClient& client, const std::string& url) {
  auto fetching = std::make_unique<Fetching>();
  Fetching& state = *fetching;
  state.transfer = client.Start(url, {}, [&state](std::string_view piece) {
    state.body.append(piece);
    ++state.pieces;
  });
  return fetching;
}

// /file/N answers a body of its own for every N; /held/N the same, once the
// server has had `wanted` connections open at once (or kHoldLimit passed).
class HttpTransfersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get(R"(/file/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(BodyOf(std::stoi(req.matches[1].str())), "application/octet-stream");
    });
    s.Get(R"(/held/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      count_.WaitForMost(wanted_, kHoldLimit);
      res.set_content(BodyOf(std::stoi(req.matches[1].str())), "application/octet-stream");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(BinaryBody(3 * 512 * 1024 + 5), "application/octet-stream");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "run=42; Path=/");
      res.set_content("set", "text/plain");
    });
    // /set/run sets the cookie run=42 for every path, /set/other run=43,
    // /set/elsewhere run=42 for paths beneath /elsewhere only.
    s.Get(R"(/set/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::string which = req.matches[1].str();
      res.set_header("Set-Cookie", which == "run"     ? "run=42; Path=/"
                                   : which == "other" ? "run=43; Path=/"
                                                      : "run=42; Path=/elsewhere");
      res.set_content("set", "text/plain");
    });
    s.Get("/echo-cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
  }

  static std::string BodyOf(int n) { return "body of file " + std::to_string(n); }

  LoopbackServer server_;
  ConnectionCount count_{server_.server()};
  int wanted_ = 1;
  HttpClient client_;
};

TEST_F(HttpTransfersTest, RunSideBySideOnNoMoreConnectionsThanTheLimit) {
  server_.Start();
  const struct {
    const char* what;
    int limit;
    int transfers;
  } cases[] = {
      {"one connection serves the transfers one after another", 1, 5},
      {"three connections for nine transfers", 3, 9},
      {"as many connections as transfers", 6, 6},
  };
  for (const auto& c : cases) {
    HttpClient client;
    client.SetConnectionLimit(c.limit);
    const int most_before = count_.most();
    ASSERT_TRUE(count_.WaitForOpenAtMost(0, kHoldLimit)) << c.what;
    // Each response waits until the limit's worth of connections is open,
    // so the most seen is the limit exactly when the client uses it all.
    wanted_ = c.limit;
    std::vector<std::unique_ptr<Fetching>> fetching;
    fetching.reserve(static_cast<std::size_t>(c.transfers));
    for (int n = 0; n < c.transfers; ++n) {
      fetching.push_back(StartFetching(client, server_.Url("/held/" + std::to_string(n))));
    }
    // Finished in reverse: the others make progress meanwhile.
    for (int n = c.transfers - 1; n >= 0; --n) {
      client.Finish(*fetching[static_cast<std::size_t>(n)]->transfer);
      EXPECT_EQ(fetching[static_cast<std::size_t>(n)]->body, BodyOf(n)) << c.what;
    }
    EXPECT_EQ(count_.most(), std::max(most_before, c.limit)) << c.what;
    // Leaves the count at zero for the next case.
    fetching.clear();
  }
}

TEST_F(HttpTransfersTest, TheLimitHoldsWithIdleConnectionsToOtherServers) {
  LoopbackServer other;
  ConnectionCount other_count(other.server());
  other.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("other", "text/plain");
  });
  other.Start();
  server_.Start();
  client_.SetConnectionLimit(2);
  std::string body;
  client_.Get(other.Url("/"), [&body](std::string_view piece) { body.append(piece); });
  EXPECT_EQ(body, "other");

  wanted_ = 2;
  auto first = StartFetching(client_, server_.Url("/held/1"));
  auto second = StartFetching(client_, server_.Url("/held/2"));
  client_.Finish(*first->transfer);
  client_.Finish(*second->transfer);
  EXPECT_EQ(first->body, BodyOf(1));
  EXPECT_EQ(second->body, BodyOf(2));
  EXPECT_EQ(count_.most(), 2);
  EXPECT_TRUE(other_count.WaitForOpenAtMost(0, kHoldLimit))
      << "the idle connection gave way to the new ones";
}

TEST_F(HttpTransfersTest, EachTransferEndsOnItsOwn) {
  server_.Start();
  client_.SetConnectionLimit(4);
  struct SinkFault : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  auto fine = StartFetching(client_, server_.Url("/file/1"));
  auto missing = StartFetching(client_, server_.Url("/missing"));
  auto refused =
      client_.Start(server_.Url("/big"), {}, [](std::string_view) { throw SinkFault("no room"); });
  auto cancelled = StartFetching(client_, server_.Url("/big"));
  auto after = StartFetching(client_, server_.Url("/file/2"));

  EXPECT_THROW(client_.Finish(*missing->transfer), HttpError);
  EXPECT_THROW(client_.Finish(*refused), SinkFault) << "the sink's own exception";
  const int pieces_when_cancelled = cancelled->pieces;
  cancelled->transfer.reset();
  client_.Finish(*after->transfer);
  client_.Finish(*fine->transfer);
  EXPECT_EQ(fine->body, BodyOf(1));
  EXPECT_EQ(after->body, BodyOf(2));
  EXPECT_EQ(cancelled->pieces, pieces_when_cancelled) << "no piece after the cancel";
  EXPECT_TRUE(missing->body.empty());

  // The client serves on after every kind of end.
  auto again = StartFetching(client_, server_.Url("/file/3"));
  client_.Finish(*again->transfer);
  EXPECT_EQ(again->body, BodyOf(3));
  EXPECT_THROW(client_.Finish(*again->transfer), std::logic_error) << "finished once only";
}

TEST_F(HttpTransfersTest, WorkHandlersFollowTheTransferBeingFinished) {
  server_.Start();
  client_.SetConnectionLimit(2);
  std::vector<std::string> events;
  client_.SetWorkHandlers({
      .begin =
          [&events](std::int32_t maximum) { events.push_back("begin " + std::to_string(maximum)); },
      .work = [&events](std::int32_t count) { events.push_back("work " + std::to_string(count)); },
      .end = [&events] { events.push_back("end"); },
  });
  const std::string big_length = std::to_string(3 * 512 * 1024 + 5);
  const std::string small_length = std::to_string(BodyOf(7).size());

  auto big = StartFetching(client_, server_.Url("/big"));
  auto small = StartFetching(client_, server_.Url("/file/7"));
  client_.Finish(*small->transfer);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "begin " + small_length) << "nothing of the big body's progress";
  EXPECT_EQ(events.back(), "end");
  EXPECT_EQ(events[events.size() - 2], "work " + small_length);

  // The big body may have arrived meanwhile; its progress is told all the
  // same, when it is finished.
  events.clear();
  client_.Finish(*big->transfer);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "begin " + big_length);
  EXPECT_EQ(events[events.size() - 2], "work " + big_length);
  EXPECT_EQ(events.back(), "end");
  EXPECT_EQ(big->body, BinaryBody(3 * 512 * 1024 + 5));
}

TEST_F(HttpTransfersTest, TransfersShareOneCookieStore) {
  server_.Start();
  client_.SetConnectionLimit(3);
  auto setter = StartFetching(client_, server_.Url("/set-cookie"));
  client_.Finish(*setter->transfer);
  std::vector<std::unique_ptr<Fetching>> echoes;
  echoes.reserve(3);
  for (int n = 0; n < 3; ++n) echoes.push_back(StartFetching(client_, server_.Url("/echo-cookie")));
  for (auto& echo : echoes) {
    client_.Finish(*echo->transfer);
    EXPECT_EQ(echo->body, "run=42");
  }
}

// A transfer counts as sent with the current cookies until a cookie that
// applies to its address is set or changed; cookies for other paths, and a
// cookie set again as it was, leave it so.
TEST_F(HttpTransfersTest, TellWhetherTheCookiesSentStillApply) {
  server_.Start();
  const struct {
    const char* what;
    const char* before;  // set before the transfer, "" for none
    const char* after;   // set once it has been sent
    bool still;
  } cases[] = {
      {"nothing set meanwhile", "", "", true},
      {"a cookie for every path set meanwhile", "", "/set/run", false},
      {"a cookie for another path set meanwhile", "", "/set/elsewhere", true},
      {"the cookie it carried, set again", "/set/run", "/set/run", true},
      {"the cookie it carried, changed", "/set/run", "/set/other", false},
  };
  for (const auto& c : cases) {
    HttpClient client;
    client.SetConnectionLimit(2);
    const auto get = [&client, this](const char* path) {
      if (*path != '\0') client.Get(server_.Url(path), [](std::string_view) {});
    };
    get(c.before);
    auto echo = StartFetching(client, server_.Url("/echo-cookie"));
    client.Finish(*echo->transfer);
    EXPECT_TRUE(client.SentWithCurrentCookies(*echo->transfer)) << c.what;
    get(c.after);
    EXPECT_EQ(client.SentWithCurrentCookies(*echo->transfer), c.still) << c.what;
  }
}

// A transfer lives on its own bytes: one that trickles, or has gone silent,
// fails by its own limits while a lively one beside it goes on, and the
// lively one is not cut for its neighbours' slowness.
TEST(HttpTransfersPaceTest, EachTransferLivesOnItsOwnBytes) {
  using std::chrono::milliseconds;
  const std::string lively_body(1500, 'l');
  // About 1,000 bytes a second, for about two seconds.
  RawHttpServer lively("HTTP/1.1 200 OK\r\nContent-Length: 1500\r\n\r\n" + lively_body,
                       RawHttpServer::After::kClose, milliseconds(1));
  // 25 bytes a second, never silent for the stall limit.
  RawHttpServer trickle("HTTP/1.1 200 OK\r\nContent-Length: 75\r\n\r\n" + std::string(75, 't'),
                        RawHttpServer::After::kClose, milliseconds(40));
  RawHttpServer silent("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
                       RawHttpServer::After::kHold);
  platform::HttpTimeouts timeouts;
  timeouts.stall = milliseconds(300);
  timeouts.rate_window = milliseconds(400);
  timeouts.rate_floor = 100;
  HttpClient client(timeouts);
  client.SetConnectionLimit(3);
  auto fast = StartFetching(client, lively.Url("/lively"));
  auto slow = StartFetching(client, trickle.Url("/trickle"));
  auto quiet = StartFetching(client, silent.Url("/silent"));

  try {
    client.Finish(*quiet->transfer);
    ADD_FAILURE() << "the silent transfer did not fail";
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("nothing received"), std::string::npos) << e.what();
  }
  try {
    client.Finish(*slow->transfer);
    ADD_FAILURE() << "the trickle did not fail";
  } catch (const HttpError& e) {
#ifdef _WIN32
    // Windows counts a transfer's bytes as libcurl takes them in, a header
    // line once it is whole (client_socket_win.cpp): the status line that
    // drips in for 680 ms is silence to the stall limit of 300 ms.
    const char* const why = "nothing received";
#else
    const char* const why = "fewer than 100 bytes";
#endif
    EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
  }
  EXPECT_LT(fast->body.size(), lively_body.size()) << "the others ended only with the lively one";
  client.Finish(*fast->transfer);
  EXPECT_EQ(fast->body, lively_body);
}

TEST_F(HttpTransfersTest, NoStartOrFinishFromWithinATransfer) {
  server_.Start();
  auto outer = StartFetching(client_, server_.Url("/file/1"));
  auto inner = StartFetching(client_, server_.Url("/file/2"));
  platform::HttpWorkHandlers nested;
  nested.begin = [&](std::int32_t) { client_.Finish(*inner->transfer); };
  client_.SetWorkHandlers(nested);
  EXPECT_THROW(client_.Finish(*outer->transfer), std::logic_error);
  client_.SetWorkHandlers({});
  client_.Finish(*inner->transfer);
  EXPECT_EQ(inner->body, BodyOf(2)) << "the refused Finish left the transfer to a later one";
}

// Over https the server's ALPN answer decides: transfers to a server that
// speaks HTTP/2 share its one connection, otherwise each has its own, up to
// the limit.
TEST(HttpTransfersTlsTest, ShareOneConnectionWhereTheServerSpeaksHttp2) {
#ifdef _WIN32
  GTEST_SKIP() << testing_support::kNoHttp2UnderWine;
#else
  if (const auto why = NginxServer::Unavailable()) GTEST_SKIP() << *why;
  constexpr int kFiles = 8;
  constexpr int kLimit = 4;
  TempDir docroot;
  for (int n = 0; n < kFiles; ++n) {
    testing_support::WriteFileBytes(docroot.File("f" + std::to_string(n)),
                                    BinaryBody(64 * 1024 + static_cast<std::size_t>(n)));
  }
  const TestCertificate certificate;
  const struct {
    const char* what;
    NginxServer::Protocols protocols;
    const char* protocol;
    std::size_t connections_least;
    std::size_t connections_most;
  } cases[] = {
      {"HTTP/2 offered: one shared connection", NginxServer::Protocols::kHttp2AndHttp11, "HTTP/2.0",
       1, 1},
      {"HTTP/1.1 only: a connection per running transfer", NginxServer::Protocols::kHttp11Only,
       "HTTP/1.1", 1, kLimit},
  };
  for (const auto& c : cases) {
    const NginxServer server(docroot.path(), certificate, c.protocols);
    HttpClient client({}, certificate.cert_path());
    client.SetConnectionLimit(kLimit);
    std::vector<std::unique_ptr<Fetching>> fetching;
    fetching.reserve(kFiles);
    for (int n = 0; n < kFiles; ++n) {
      fetching.push_back(StartFetching(client, server.Url("/f" + std::to_string(n))));
    }
    for (int n = 0; n < kFiles; ++n) {
      client.Finish(*fetching[static_cast<std::size_t>(n)]->transfer);
      EXPECT_EQ(fetching[static_cast<std::size_t>(n)]->body,
                BinaryBody(64 * 1024 + static_cast<std::size_t>(n)))
          << c.what;
    }
    const auto requests = server.WaitForRequests(kFiles, kHoldLimit);
    ASSERT_EQ(requests.size(), std::size_t{kFiles}) << c.what;
    std::set<std::string> connections;
    for (const auto& request : requests) {
      connections.insert(request.connection);
      EXPECT_EQ(request.protocol, c.protocol) << c.what << ": " << request.uri;
    }
    EXPECT_GE(connections.size(), c.connections_least) << c.what;
    EXPECT_LE(connections.size(), c.connections_most) << c.what;
  }
#endif
}

// A transfer cancelled on a shared HTTP/2 connection ends its stream alone:
// the others, and those started after it, go on over the same connection.
TEST(HttpTransfersTlsTest, ACancelledStreamLeavesTheSharedConnectionServing) {
#ifdef _WIN32
  GTEST_SKIP() << testing_support::kNoHttp2UnderWine;
#else
  if (const auto why = NginxServer::Unavailable()) GTEST_SKIP() << *why;
  constexpr std::size_t kBig = std::size_t{256} << 20;
  TempDir docroot;
  for (int n = 0; n < 6; ++n) {
    testing_support::WriteFileBytes(docroot.File("f" + std::to_string(n)),
                                    BinaryBody(4096 + static_cast<std::size_t>(n)));
  }
  // Sparse: nginx sends its zeros without the test writing them.
  const std::string big_path = docroot.File("big");
  testing_support::WriteFileBytes(big_path, "");
  std::filesystem::resize_file(big_path, kBig);
  const TestCertificate certificate;
  const NginxServer server(docroot.path(), certificate, NginxServer::Protocols::kHttp2AndHttp11);
  HttpClient client({}, certificate.cert_path());
  client.SetConnectionLimit(4);

  auto big = StartFetching(client, server.Url("/big"));
  std::vector<std::unique_ptr<Fetching>> fetching;
  fetching.reserve(6);
  for (int n = 0; n < 4; ++n) {
    fetching.push_back(StartFetching(client, server.Url("/f" + std::to_string(n))));
  }
  client.Finish(*fetching[0]->transfer);
  ASSERT_LT(big->body.size(), kBig) << "the big body is still coming in when it is cancelled";
  big->transfer.reset();
  for (int n = 4; n < 6; ++n) {
    fetching.push_back(StartFetching(client, server.Url("/f" + std::to_string(n))));
  }
  for (std::size_t n = 1; n < fetching.size(); ++n) client.Finish(*fetching[n]->transfer);
  for (std::size_t n = 0; n < fetching.size(); ++n) {
    EXPECT_EQ(fetching[n]->body, BinaryBody(4096 + n)) << "file " << n;
  }

  // Six files, and the cancelled one once nginx has logged its reset.
  const auto requests = server.WaitForRequests(7, std::chrono::seconds(3));
  ASSERT_GE(requests.size(), 6u);
  std::set<std::string> connections;
  for (const auto& request : requests) {
    connections.insert(request.connection);
    EXPECT_EQ(request.protocol, "HTTP/2.0") << request.uri;
  }
  EXPECT_EQ(connections.size(), 1u) << "the cancel left the connection serving";
#endif
}

}  // namespace
