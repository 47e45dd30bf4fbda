#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/binary_body.h"
#include "tests/support/environment.h"
#include "tests/support/file_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/short_stall.h"
#include "tests/support/status_routes.h"
#include "tests/support/temp_dir.h"
#ifdef _WIN32
#include "tests/support/windows_skips.h"
#else
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/test_certificate.h"
#endif

namespace {

using platform::HttpClient;
using platform::HttpError;
using testing_support::BinaryBody;
using testing_support::LoopbackServer;
using testing_support::RawHttpServer;
using testing_support::ShortStall;
#ifndef _WIN32
using testing_support::TestCertificate;
#endif

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

std::string Fetch(HttpClient& client, const std::string& url) {
  std::string body;
  client.Get(url, [&body](std::string_view piece) { body.append(piece); });
  return body;
}

// The outcome of one Get: the body, or the error's message.
struct Outcome {
  bool ok = false;
  std::string body;
  std::string error;
};

Outcome Try(HttpClient& client, const std::string& url) {
  Outcome outcome;
  try {
    outcome.body = Fetch(client, url);
    outcome.ok = true;
  } catch (const HttpError& e) {
    outcome.error = e.what();
  }
  return outcome;
}

// A server with the routes that the status and redirect cases use.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::AddStatusRoutes(server_.server(), binary_, local_file_);
    testing_support::WriteFileBytes(local_file_, "local secret");
    server_.Start();
  }

  testing_support::TempDir dir_;
  std::string local_file_ = dir_.File("local.txt");
  std::string binary_ = BinaryBody(3 * 512 * 1024 + 17);
  LoopbackServer server_;
};

TEST_F(HttpClientTest, StatusesAndRedirects) {
  const struct {
    const char* path;
    bool ok;
    std::string body;   // when ok
    const char* error;  // part of the message when not
  } cases[] = {
      {"/binary", true, binary_, ""},
      {"/empty", true, "", ""},
      {"/no-content", true, "", ""},
      {"/missing", false, "", "HTTP 404"},
      {"/broken", false, "", "HTTP 500"},
      {"/moved-nowhere", false, "", "HTTP 302"},
      {"/not-modified", false, "", "HTTP 304"},
      {"/hops/1", true, "arrived", ""},
      {"/hops/15", true, "arrived", ""},
      {"/hops/16", false, "", "more than 15 redirects"},
      {"/relative/start", true, "arrived", ""},
      {"/loop", false, "", "more than 15 redirects"},
      {"/to-file", false, "", "unsupported address"},
  };
  HttpClient client;
  for (const auto& c : cases) {
    const Outcome outcome = Try(client, server_.Url(c.path));
    EXPECT_EQ(outcome.ok, c.ok) << c.path << ": " << outcome.error;
    if (c.ok) {
      EXPECT_TRUE(outcome.body == c.body) << c.path << ": " << outcome.body.size() << " bytes";
    } else {
      EXPECT_NE(outcome.error.find(c.error), std::string::npos) << c.path << ": " << outcome.error;
    }
  }
}

TEST(HttpClientAddressTest, RefusesWhatItCannotReach) {
  const std::string cases[] = {
      "http://127.0.0.1:" + std::to_string(testing_support::ClosedPort()) + "/file",
      "ftp://127.0.0.1/file",
      "file:///etc/hostname",
      "not an address",
  };
  HttpClient client;
  for (const auto& url : cases) {
    EXPECT_THROW(Fetch(client, url), HttpError) << url;
  }
}

// Responses that only a faulty server or network gives.
TEST(HttpClientRawTest, IncompleteAndSilentResponses) {
  const std::string head = "HTTP/1.1 200 OK\r\n";
  const struct {
    const char* name;
    std::string response;
    RawHttpServer::After after;
    bool ok;
    std::string body;
    const char* error;
  } cases[] = {
      {"body shorter than its Content-Length", head + "Content-Length: 1000\r\n\r\n0123456789",
       RawHttpServer::After::kClose, false, "", ""},
      {"chunked body without its last chunk",
       head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", RawHttpServer::After::kClose,
       false, "", ""},
      {"chunked body with a malformed chunk size",
       head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       RawHttpServer::After::kClose, false, "", ""},
      {"complete chunked body",
       head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       RawHttpServer::After::kClose, true, "hello world", ""},
      {"body ended by closing the connection", head + "Connection: close\r\n\r\nuntil the end",
       RawHttpServer::After::kClose, true, "until the end", ""},
      {"server silent before the response", "", RawHttpServer::After::kHold, false, "",
       "nothing received"},
      {"server silent after the headers", head + "Content-Length: 5\r\n\r\n",
       RawHttpServer::After::kHold, false, "", "nothing received"},
      {"server silent in the body", head + "Content-Length: 100\r\n\r\n0123456789",
       RawHttpServer::After::kHold, false, "", "nothing received"},
  };
  for (const auto& c : cases) {
    RawHttpServer raw(c.response, c.after);
    // Only a server that holds the connection silent is waited out.
    HttpClient client(c.after == RawHttpServer::After::kHold ? ShortStall()
                                                             : platform::HttpTimeouts{});
    const Outcome outcome = Try(client, raw.Url("/file"));
    EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.error;
    EXPECT_EQ(outcome.body, c.ok ? c.body : "") << c.name;
    EXPECT_NE(outcome.error.find(c.error), std::string::npos) << c.name << ": " << outcome.error;
  }
}

// A server that sends one byte at a time. Every byte keeps the transfer
// alive, a piece of a header line too, while the rate floor ends a trickle
// once it has gone on for longer than the rate window.
TEST(HttpClientRawTest, SlowServersAndTrickles) {
  using std::chrono::milliseconds;
  // Bytes come 10 or 20 ms apart, far inside the stall limit even on a
  // loaded machine; the limits are set wide of what each case needs.
  constexpr milliseconds kStall(500);
  const std::string slow_line = "X-Slow: " + std::string(100, 'x') + "\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\n" + slow_line + "Content-Length: 2\r\n\r\nok";
  const std::string long_body =
      "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b');
#ifdef _WIN32
  // Windows sockets cannot tell what they took in (client_socket_win.cpp):
  // the pieces of a header line count only once the line is whole, so a line
  // that takes longer than the stall limit stalls the transfer, or falls
  // below the rate floor first.
  constexpr bool kLinePiecesCount = false;
  constexpr const char* kLineError = "nothing received for 500 ms";
#else
  constexpr bool kLinePiecesCount = true;
  constexpr const char* kLineError = "";
#endif
  const struct {
    const char* name;
    std::string response;
    milliseconds gap;
    milliseconds rate_window;
    std::int64_t rate_floor;
    bool ok;
    const char* error;
  } cases[] = {
      // The header line alone takes over a second, twice the stall limit.
      {"a header line that takes longer than the stall limit", ok, milliseconds(10),
       milliseconds(60000), 6000, kLinePiecesCount, kLineError},
      // 50 bytes a second against a floor of 100 a second (on Windows its
      // header lines, 20 bytes in 400 ms, may stall it first).
      {"a trickle below the floor", long_body, milliseconds(20), milliseconds(1000), 100, false,
       kLinePiecesCount ? "fewer than 100 bytes received in 1000 ms" : " received "},
      // Far below the floor, but done in about 1.5 s, before its window ends.
      {"a slow response that ends within the window", ok, milliseconds(10), milliseconds(8000),
       100000, kLinePiecesCount, kLineError},
      // About 40 bytes in every window of 400 ms, for several windows, above
      // a floor of 4.
      {"a slow response above the floor for longer than the window", ok, milliseconds(10),
       milliseconds(400), 4, kLinePiecesCount, kLinePiecesCount ? "" : "fewer than 4 bytes"},
  };
  for (const auto& c : cases) {
    RawHttpServer raw(c.response, RawHttpServer::After::kClose, c.gap);
    platform::HttpTimeouts timeouts;
    timeouts.stall = kStall;
    timeouts.rate_window = c.rate_window;
    timeouts.rate_floor = c.rate_floor;
    HttpClient client(timeouts);
    const Outcome outcome = Try(client, raw.Url("/file"));
    EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.error;
    EXPECT_EQ(outcome.body, c.ok ? "ok" : "") << c.name;
    EXPECT_NE(outcome.error.find(c.error), std::string::npos) << c.name << ": " << outcome.error;
  }
}

// Status lines, header lines and redirects that come slowly but well above
// the rate floor get the budget before the body in all, over every hop; a
// slow header of a few KB within the budget still arrives. Each hop sends
// its bytes 5 ms apart or more; the budgets are wide of what each case takes.
TEST(HttpClientRawTest, SlowAnswersBeforeTheBodyEndAtTheBudget) {
  using std::chrono::milliseconds;
  const std::string header = "X-Slow: " + std::string(3000, 'x') + "\r\n";
  // Every connection gets the same answer: each hop takes about 1.5 s and
  // redirects to the next, up to the most redirects followed, 24 s or more.
  const std::string hop =
      "HTTP/1.1 302 Found\r\nLocation: /again\r\nX-Slow: " + std::string(250, 'x') +
      "\r\nContent-Length: 0\r\n\r\n";
  const struct {
    const char* name;
    std::string response;
    milliseconds gap;
    milliseconds budget;
    bool ok;
  } cases[] = {
      // 3 KB take 15 s or more.
      {"a header of 3 KB slower than the budget",
       "HTTP/1.1 200 OK\r\n" + header + "Content-Length: 2\r\n\r\nok", milliseconds(5),
       milliseconds(3000), false},
      {"redirects that each take less than the budget", hop, milliseconds(5), milliseconds(4000),
       false},
      // 3 KB a byte every millisecond, about 3 s, against 60 s.
      {"a slow header of 3 KB within the budget",
       "HTTP/1.1 200 OK\r\n" + header + "Content-Length: 2\r\n\r\nok", milliseconds(1),
       milliseconds(60000), true},
  };
  for (const auto& c : cases) {
    RawHttpServer raw(c.response, RawHttpServer::After::kClose, c.gap);
    platform::HttpTimeouts timeouts;
    timeouts.before_body = c.budget;
    HttpClient client(timeouts);
    const Outcome outcome = Try(client, raw.Url("/file"));
    EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.error;
    if (c.ok) {
      EXPECT_EQ(outcome.body, "ok") << c.name;
    } else {
      EXPECT_NE(outcome.error.find("no body within " + std::to_string(c.budget.count()) +
                                   " ms of the request"),
                std::string::npos)
          << c.name << ": " << outcome.error;
    }
  }
}

// Answers that never end, in every part that is no body of a final 2xx
// response. Each transfer fails once it has received the limit besides the
// body, having taken in little more than that, however fast the server is.
TEST(HttpClientRawTest, EndlessAnswersBesidesTheBodyFailAtTheLimit) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string line = "X-More: " + std::string(40, 'm') + "\r\n";
  const struct {
    const char* name;
    std::string head;
    std::string piece;  // sent again and again after the head
    const char* error;
  } cases[] = {
      {"a redirect's body", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n\r\n",
       std::string(65536, 'r'), "bytes received besides the body"},
      {"the body of a status between 2xx and 4xx", "HTTP/1.1 399 Odd\r\n\r\n",
       std::string(65536, 'o'), "bytes received besides the body"},
      {"a chunk extension", chunked + "1;", std::string(65536, 'a'),
       "bytes received besides the body"},
      {"trailer lines", chunked + "5\r\nhello\r\n0\r\n", line, "bytes received besides the body"},
      // libcurl ends these itself, well below the limit.
      {"interim responses", "", "HTTP/1.1 100 Continue\r\n\r\n", ""},
      {"header lines", "HTTP/1.1 200 OK\r\n", line, ""},
      {"one header line", "HTTP/1.1 200 OK\r\nX-Long: ", std::string(65536, 'l'), ""},
      {"an error's body", "HTTP/1.1 404 Not Found\r\n\r\n", std::string(65536, 'e'), "HTTP 404"},
  };
  constexpr std::int64_t kLimit = std::int64_t{1} << 20;
  // What a client may read in one round beyond the limit, and what the
  // connection's buffers hold besides.
  constexpr std::int64_t kMostSent = 128 * kLimit;
  for (const auto& c : cases) {
    RawHttpServer raw(c.head, RawHttpServer::Endless{c.piece});
    HttpClient client;
    const Outcome outcome = Try(client, raw.Url("/file"));
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_NE(outcome.error.find(c.error), std::string::npos) << c.name << ": " << outcome.error;
    EXPECT_LT(raw.bytes_sent(), kMostSent) << c.name;
  }
}

// The limit counts every byte besides the body, over every hop, and never a
// byte of the body itself, however many chunks carry it.
TEST(HttpClientRawTest, TheLimitBesidesTheBodyCountsAllButTheBody) {
  const std::string body = BinaryBody(3 * 1024 * 1024);
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t offset = 0; offset < body.size(); offset += 16384) {
    chunked += "4000\r\n" + body.substr(offset, 16384) + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const std::string trailers = "X-Trailer: " + std::string(500, 't') + "\r\n";
  const std::string trailed =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n" + trailers +
      trailers + "\r\n";
  const std::string redirect_body(700, 'r');
  const struct {
    const char* name;
    std::string response;
    std::int64_t limit;
    std::string body;  // empty: the transfer fails
  } cases[] = {
      {"3 MiB in chunks of 16 KiB, under a limit of 64 KiB", chunked, 65536, body},
      {"two trailer lines of 513 bytes, under a limit of 1,200", trailed, 1200, "ok"},
      {"two trailer lines of 513 bytes, under a limit of 1,000", trailed, 1000, ""},
  };
  for (const auto& c : cases) {
    RawHttpServer raw(c.response, RawHttpServer::After::kClose);
    platform::HttpTimeouts timeouts;
    timeouts.besides_body_limit = c.limit;
    HttpClient client(timeouts);
    const Outcome outcome = Try(client, raw.Url("/file"));
    EXPECT_EQ(outcome.ok, !c.body.empty()) << c.name << ": " << outcome.error;
    EXPECT_TRUE(outcome.body == c.body) << c.name << ": " << outcome.body.size() << " bytes";
  }

  // A redirect's body of 700 bytes counts towards the limit of the transfer
  // it belongs to, with the headers of both answers.
  LoopbackServer server;
  server.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/file");
    res.set_content(redirect_body, "text/plain");
  });
  server.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("arrived", "text/plain");
  });
  server.Start();
  for (const auto& [limit, ok] : {std::pair{1500, true}, std::pair{750, false}}) {
    platform::HttpTimeouts timeouts;
    timeouts.besides_body_limit = limit;
    HttpClient client(timeouts);
    const Outcome outcome = Try(client, server.Url("/moved"));
    EXPECT_EQ(outcome.ok, ok) << "limit " << limit << ": " << outcome.error;
  }
}

TEST(HttpClientRawTest, SendsAPlainGetWithTheUpdaterHeadersOnly) {
  RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", RawHttpServer::After::kClose);
  HttpClient client;
  EXPECT_EQ(Fetch(client, raw.Url("/dir/file.bin")), "ok");
  ASSERT_EQ(raw.requests().size(), 1u);
  const std::string expected =
      "GET /dir/file.bin HTTP/1.1\r\n"
      "Host: 127.0.0.1:" +
      std::to_string(raw.port()) +
      "\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
      "Accept: text/html, */*\r\n"
      "\r\n";
  EXPECT_EQ(raw.requests()[0], expected);
}

// Proxy variables in the environment are ignored: the request goes straight
// to the server.
TEST(HttpClientRawTest, IgnoresProxyEnvironment) {
  RawHttpServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfrom proxy",
                      RawHttpServer::After::kClose);
  RawHttpServer origin("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nfrom origin",
                       RawHttpServer::After::kClose);
  testing_support::ScopedEnvironment environment;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    environment.Set(name, proxy.Url(""));
  }
  environment.Unset("no_proxy").Unset("NO_PROXY");

  HttpClient client;
  const Outcome outcome = Try(client, origin.Url("/file"));

  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.body, "from origin");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(HttpClientCookieTest, CookiesLastForTheClientOnly) {
  LoopbackServer server;
  auto& s = server.server();
  s.Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_content("set", "text/plain");
  });
  s.Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "token=xyz; Path=/");
    res.set_redirect("/echo");
  });
  s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  server.Start();

  HttpClient client;
  EXPECT_EQ(Fetch(client, server.Url("/echo")), "");
  Fetch(client, server.Url("/set"));
  EXPECT_EQ(Fetch(client, server.Url("/echo")), "session=abc");

  // A cookie set by a redirect goes with the request it redirects to.
  HttpClient other;
  EXPECT_EQ(Fetch(other, server.Url("/login")), "token=xyz");
  EXPECT_EQ(Fetch(other, server.Url("/echo")), "token=xyz");
}

TEST(HttpClientConnectionTest, KeepsTheConnectionAcrossRequests) {
  LoopbackServer server;
  std::vector<int> ports;
  server.server().Get("/port", [&ports](const httplib::Request& req, httplib::Response& res) {
    ports.push_back(req.remote_port);
    res.set_content("x", "text/plain");
  });
  server.Start();
  {
    HttpClient client;
    Fetch(client, server.Url("/port"));
    Fetch(client, server.Url("/port"));
  }
  server.Stop();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]);
}

// https with certificates made for the test. A client trusts a server only
// when given its certificate; redirects may not leave https for http.
// An HTTP/2 stream answered with a status and then only frames that carry
// no body (frames of an unknown type, DATA frames of padding alone, PING,
// PRIORITY), which reach neither the headers nor the body: they count
// towards the limit besides the body all the same, and the transfer ends
// once they pass it, having taken in little more. Before, it went on for
// as long as the server liked. The server paces them, at about 3 MB a
// second: libcurl reads frames without body for as long as they come
// without a pause, and the count is weighed between its rounds.
TEST(HttpClientTlsTest, FramesWithoutBodyCountTowardsTheLimitBesidesTheBody) {
#ifdef _WIN32
  GTEST_SKIP() << testing_support::kNoLoopbackTls;
#else
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 for the server";
  constexpr std::int64_t kLimit = std::int64_t{1} << 20;
  // The server stops at 16 MiB and then ends the stream, empty.
  constexpr std::int64_t kServerLimit = 16 * kLimit;
  const TestCertificate certificate;
  testing_support::ChildProcess server =
      testing_support::ChildProcess::Start("/usr/bin/python3",
                                           {H2_FRAMES_SERVER, certificate.cert_path(),
                                            certificate.key_path(), std::to_string(kServerLimit)},
                                           testing_support::ChildOptions{.read_output = true});
  const std::string port = server.ReadLine();
  ASSERT_FALSE(port.empty()) << "the server did not start";

  Outcome outcome;
  {
    HttpClient client({}, certificate.cert_path());
    outcome = Try(client, "https://127.0.0.1:" + port + "/file");
    // The client goes, and its connection with it: the server learns so.
  }

  EXPECT_FALSE(outcome.ok) << "the stream ended with an empty body";
  EXPECT_NE(outcome.error.find("bytes received besides the body"), std::string::npos)
      << outcome.error;
  const std::string sent = server.ReadLine();
  ASSERT_TRUE(sent.starts_with("sent ")) << sent;
  // Cut well before the server's end; what it sent includes what the
  // connection's buffers took in after the cut.
  EXPECT_LT(std::stoll(sent.substr(5)), kServerLimit) << sent;
#endif
}

TEST(HttpClientTlsTest, VerifiesPeersAndRefusesDowngrades) {
#ifdef _WIN32
  GTEST_SKIP() << testing_support::kNoLoopbackTls;
#else
  TestCertificate certificate;
  TestCertificate wrong_name("DNS:localhost");
  LoopbackServer plain;
  LoopbackServer tls(certificate.MakeServer());
  LoopbackServer misnamed(wrong_name.MakeServer());
  for (auto* server : {&plain, &tls, &misnamed}) {
    server->server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("over the wire", "text/plain");
    });
  }
  tls.server().Get("/to-plain", [&plain](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.Url("/file"));
  });
  tls.server().Get("/to-tls", [&tls](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(tls.Url("/file"));
  });
  plain.server().Get("/to-tls", [&tls](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(tls.Url("/file"));
  });
  plain.server().Get("/to-tls-to-plain", [&tls](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(tls.Url("/to-plain"));
  });
  plain.Start();
  tls.Start();
  misnamed.Start();

  const struct {
    const char* name;
    std::string url;
    bool trusting;  // the client is given the test certificate
    bool ok;
    const char* error;
  } cases[] = {
      {"trusted https", tls.Url("/file"), true, true, ""},
      {"self-signed https", tls.Url("/file"), false, false, ""},
      {"trusted certificate for another name", misnamed.Url("/file"), true, false, ""},
      {"https to https", tls.Url("/to-tls"), true, true, ""},
      {"https to http", tls.Url("/to-plain"), true, false, "https to http"},
      {"http to https", plain.Url("/to-tls"), true, true, ""},
      {"http to https to http", plain.Url("/to-tls-to-plain"), true, false, "https to http"},
  };
  for (const auto& c : cases) {
    HttpClient client({}, c.trusting ? certificate.cert_path() : "");
    const Outcome outcome = Try(client, c.url);
    EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.error;
    EXPECT_EQ(outcome.body, c.ok ? "over the wire" : "") << c.name;
    EXPECT_NE(outcome.error.find(c.error), std::string::npos) << c.name << ": " << outcome.error;
  }
#endif
}

// Records the work notifications of one client.
struct WorkLog {
  std::vector<std::pair<char, std::int32_t>> events;  // 'b'egin, 'w'ork, 'e'nd

  platform::HttpWorkHandlers Handlers() {
    return {[this](std::int32_t maximum) { events.emplace_back('b', maximum); },
            [this](std::int32_t count) { events.emplace_back('w', count); },
            [this] { events.emplace_back('e', 0); }};
  }
};

TEST(HttpClientProgressTest, BeginWorkAndEnd) {
  const std::string body = BinaryBody(4 * 1024 * 1024 + 3);
  LoopbackServer server;
  auto& s = server.server();
  s.Get("/sized", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  s.Get("/chunked", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&body](size_t offset, httplib::DataSink& sink) {
          const size_t piece = std::min<size_t>(64 * 1024, body.size() - offset);
          sink.write(body.data() + offset, piece);
          if (offset + piece == body.size()) sink.done();
          return true;
        });
  });
  s.Get("/redirected", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/sized");
    res.set_content("a redirect's own body", "text/plain");
  });
  s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  s.Get("/empty",
        [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  server.Start();
  RawHttpServer cut("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789",
                    RawHttpServer::After::kClose);

  const auto size = static_cast<std::int32_t>(body.size());
  const struct {
    const char* name;
    std::string url;
    bool ok;
    std::int32_t maximum;  // -2: no begin expected at all
    std::int32_t final_count;
  } cases[] = {
      {"announced length", server.Url("/sized"), true, size, size},
      {"unknown length", server.Url("/chunked"), true, -1, size},
      {"after a redirect", server.Url("/redirected"), true, size, size},
      {"empty body", server.Url("/empty"), true, 0, 0},
      {"error status", server.Url("/missing"), false, -2, 0},
      {"cut short", cut.Url("/file"), false, 1000, 0},
  };
  for (const auto& c : cases) {
    HttpClient client;
    WorkLog log;
    client.SetWorkHandlers(log.Handlers());
    const Outcome outcome = Try(client, c.url);
    EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.error;
    const auto& events = log.events;
    if (c.maximum == -2) {
      EXPECT_TRUE(events.empty()) << c.name;
      continue;
    }
    ASSERT_GE(events.size(), 2u) << c.name;
    EXPECT_EQ(events.front(), std::make_pair('b', c.maximum)) << c.name;
    EXPECT_EQ(events.back().first, 'e') << c.name;
    std::int32_t last = 0;
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].first, 'w') << c.name << ": event " << i;
      EXPECT_GE(events[i].second, last) << c.name << ": event " << i;
      last = events[i].second;
    }
    if (c.ok) {
      ASSERT_GE(events.size(), 3u) << c.name;
      EXPECT_EQ(events[events.size() - 2], std::make_pair('w', c.final_count)) << c.name;
    } else {
      EXPECT_LT(last, c.maximum) << c.name;
    }
  }
}

TEST(HttpClientProgressTest, HandlersMayBeLeftEmpty) {
  LoopbackServer server;
  server.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("body", "text/plain");
  });
  server.Start();
  HttpClient client;
  client.SetWorkHandlers({nullptr, [](std::int32_t) {}, nullptr});
  EXPECT_EQ(Fetch(client, server.Url("/file")), "body");
}

struct SinkFull {};

TEST(HttpClientSinkTest, SinkFailureAbortsAndTheClientCarriesOn) {
  const std::string body = BinaryBody(2 * 1024 * 1024);
  LoopbackServer server;
  int requests = 0;
  server.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(body, "application/octet-stream");
  });
  server.Start();

  HttpClient client;
  WorkLog log;
  client.SetWorkHandlers(log.Handlers());
  size_t calls = 0;
  EXPECT_THROW(client.Get(server.Url("/file"),
                          [&calls](std::string_view) {
                            ++calls;
                            throw SinkFull{};
                          }),
               SinkFull);
  EXPECT_EQ(calls, 1u);
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.front().first, 'b');
  EXPECT_EQ(log.events.back().first, 'e');

  EXPECT_TRUE(Fetch(client, server.Url("/file")) == body);
  EXPECT_EQ(requests, 2);
}

TEST(HttpClientSinkTest, RefusesAGetFromWithinATransfer) {
  LoopbackServer server;
  server.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("body", "text/plain");
  });
  server.Start();
  HttpClient client;
  const std::string url = server.Url("/file");
  EXPECT_THROW(client.Get(url, [&](std::string_view) { Fetch(client, url); }), std::logic_error);
  // Afterwards the client works as before.
  EXPECT_EQ(Fetch(client, url), "body");
}

// body_begin learns the final response's announced length once, before any
// of its body; a redirect's and an error's headers do not count.
TEST(HttpClientBodyBeginTest, AnnouncesTheFinalLengthOnceBeforeTheBody) {
  LoopbackServer server;
  server.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("twelve bytes", "application/octet-stream");
  });
  server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/file");
    res.set_content("a redirect's own body", "text/plain");
  });
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  server.Start();
  const RawHttpServer chunked{
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      RawHttpServer::After::kClose};
  const RawHttpServer until_close{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello",
                                  RawHttpServer::After::kClose};
  const struct {
    const char* what;
    std::string url;
    std::vector<std::int64_t> announced;
    std::string body;  // empty: the Get fails
  } cases[] = {
      {"Content-Length", server.Url("/file"), {12}, "twelve bytes"},
      {"after a redirect", server.Url("/moved"), {12}, "twelve bytes"},
      {"chunked", chunked.Url("/file"), {-1}, "hello"},
      {"up to the close", until_close.Url("/file"), {-1}, "hello"},
      {"an error status", server.Url("/missing"), {}, ""},
  };
  HttpClient client;
  for (const auto& c : cases) {
    std::vector<std::int64_t> announced;
    std::string body;
    std::string body_at_begin = "(no call)";
    const auto get = [&] {
      client.Get(
          c.url,
          [&](std::int64_t length) {
            announced.push_back(length);
            body_at_begin = body;
          },
          [&](std::string_view piece) { body.append(piece); });
    };
    if (c.body.empty()) {
      EXPECT_THROW(get(), HttpError) << c.what;
    } else {
      EXPECT_NO_THROW(get()) << c.what;
      EXPECT_EQ(body_at_begin, "") << c.what;
    }
    EXPECT_EQ(announced, c.announced) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
  }
}

TEST(HttpClientBodyBeginTest, WhatItThrowsEndsTheTransferBeforeTheBody) {
  const std::string body = BinaryBody(2 * 1024 * 1024);
  LoopbackServer server;
  server.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.Start();

  HttpClient client;
  std::size_t received = 0;
  EXPECT_THROW(client.Get(
                   server.Url("/file"), [](std::int64_t) { throw SinkFull{}; },
                   [&received](std::string_view piece) { received += piece.size(); }),
               SinkFull);
  EXPECT_EQ(received, 0u);
  EXPECT_TRUE(Fetch(client, server.Url("/file")) == body);
}

TEST(HttpClientScalingTest, CountsFitThe32BitRange) {
  constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t total;
    std::int64_t count;
    std::int32_t maximum;
    std::int32_t scaled;
  } cases[] = {
      {-1, 0, -1, 0},
      {-1, 12345, -1, 12345},
      {-1, 3 * kGiB, -1, kInt32Max},
      {0, 0, 0, 0},
      {1000, 999, 1000, 999},
      {kInt32Max, kInt32Max, kInt32Max, kInt32Max},
      {std::int64_t{kInt32Max} + 1, std::int64_t{kInt32Max} + 1, kInt32Max, kInt32Max},
      {std::int64_t{kInt32Max} + 1, 1, kInt32Max, 0},
      {4 * kGiB, 0, kInt32Max, 0},
      {4 * kGiB, 2 * kGiB, kInt32Max, kInt32Max / 2},
      {4 * kGiB, kGiB, kInt32Max, kInt32Max / 4},
      {4 * kGiB, 4 * kGiB, kInt32Max, kInt32Max},
      {4 * kGiB, 5 * kGiB, kInt32Max, kInt32Max},
      {kInt64Max, kInt64Max, kInt32Max, kInt32Max},
      {kInt64Max, kInt64Max / 2, kInt32Max, kInt32Max / 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ScaledWorkMaximum(c.total), c.maximum) << "total " << c.total;
    EXPECT_EQ(platform::ScaledWorkCount(c.count, c.total), c.scaled)
        << "count " << c.count << " of " << c.total;
  }
}

}  // namespace
