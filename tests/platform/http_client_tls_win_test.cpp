// TLS of the Windows build (libcurl with Schannel) against an https server
// outside the test program: tls_peer.sh runs it on the host beside Wine and
// hands its directory over in MOLTARO_TLS_PEER (a Windows path). Its
// certificate names localhost alone, as curl's Schannel matches names only,
// never addresses, against a certificate.
//
// What Wine cannot show: without a CA file of its own, Schannel under Wine
// accepts any certificate (real Windows checks its store), so every case
// here gives the client a CA file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <string>

#include "platform/http_client.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::HttpClient;
using platform::HttpError;
using testing_support::LoopbackServer;

TEST(HttpClientTlsTest, TrustsTheGivenCaOnlyAndRefusesDowngrades) {
  const char* peer = std::getenv("MOLTARO_TLS_PEER");
  if (peer == nullptr || *peer == '\0') {
    GTEST_SKIP() << "no https peer: MOLTARO_TLS_PEER is set by the tls_peer fixture of ctest";
  }
  const std::string dir(peer);
  const std::string port = testing_support::ReadFileBytes(dir + "/port");
  const std::string tls = "https://localhost:" + port;
  const std::string ca = dir + "/ca.pem";
  const std::string other_ca = dir + "/other-ca.pem";

  LoopbackServer plain;
  plain.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("over the wire", "text/plain");
  });
  plain.server().Get("/to-tls", [&tls](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(tls + "/file");
  });
  plain.Start();

  const struct {
    const char* name;
    std::string url;
    std::string ca_file;
    const char* error;  // nullptr: the body arrives
  } cases[] = {
      {"the CA that signed the certificate", tls + "/file", ca, nullptr},
      {"another CA", tls + "/file", other_ca, ""},
      {"the right CA, the server named by its address", "https://127.0.0.1:" + port + "/file", ca,
       ""},
      {"https to https", tls + "/redirect?to=" + tls + "/file", ca, nullptr},
      {"https to http", tls + "/redirect?to=" + plain.Url("/file"), ca, "https to http"},
      {"http to https", plain.Url("/to-tls"), ca, nullptr},
  };
  for (const auto& c : cases) {
    HttpClient client({}, c.ca_file);
    std::string body;
    try {
      client.Get(c.url, [&body](std::string_view piece) { body.append(piece); });
      EXPECT_EQ(c.error, nullptr) << c.name << ": the transfer went through";
      EXPECT_EQ(body, "over the wire") << c.name;
    } catch (const HttpError& error) {
      ASSERT_NE(c.error, nullptr) << c.name << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
          << c.name << ": " << error.what();
      EXPECT_EQ(body, "") << c.name;
    }
  }
}

}  // namespace
