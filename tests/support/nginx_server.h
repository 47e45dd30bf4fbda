#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"

namespace testing_support {

// nginx serving a directory over https on 127.0.0.1, run as a child process
// from a private temporary prefix, for what the in-process servers cannot
// speak: HTTP/2, offered through ALPN. Every request is logged with the
// serial number of the connection it came on and its protocol.
class NginxServer {
 public:
  enum class Protocols { kHttp2AndHttp11, kHttp11Only };

  // Why no nginx can run here, for a test to skip with; nothing when one can.
  static std::optional<std::string> Unavailable();

  // Serves `docroot` with `certificate`; returns once the server answers.
  // Throws std::runtime_error when it cannot be started.
  NginxServer(const std::string& docroot, const TestCertificate& certificate, Protocols protocols);

  // "https://127.0.0.1:<port><path>".
  std::string Url(std::string_view path) const;

  struct LoggedRequest {
    std::string connection;  // nginx's serial number of the connection
    std::string protocol;    // "HTTP/1.1", "HTTP/2.0"
    std::string uri;
  };
  // The requests logged so far, once there are at least `count` of them:
  // nginx logs a request after its response has gone out, so the last one
  // may reach the log a moment after the client has it. Fewer when `timeout`
  // passed first.
  std::vector<LoggedRequest> WaitForRequests(std::size_t count,
                                             std::chrono::milliseconds timeout) const;

 private:
  std::vector<LoggedRequest> Requests() const;

  TempDir prefix_;
  int port_ = 0;
  std::optional<ChildProcess> process_;
};

}  // namespace testing_support
