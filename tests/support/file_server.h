#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tests/support/loopback_server.h"

namespace testing_support {

// A loopback server that answers GETs from a table of paths, 404 for the
// rest, and counts the requests it gets for every path.
class FileServer {
 public:
  struct Options {
    int port = 0;  // 0: a port the system picks
    // When set, bodies go out in pieces of this many bytes with `pause`
    // before each, so a client can be watched, or killed, mid-transfer.
    std::size_t piece = 0;
    std::chrono::microseconds pause{0};
  };

  FileServer() : FileServer(Options{}) {}
  explicit FileServer(const Options& options);

  // Serves `body` with `status` at `path` from now on.
  void Put(const std::string& path, std::string body, int status = 200);

  std::string Url(std::string_view path) const { return server_.Url(path); }
  int Port() const { return server_.port(); }

  // How many GETs asked for `path`, and for any path at all.
  int Requests(const std::string& path) const;
  int TotalRequests() const;

 private:
  struct File {
    int status = 200;
    std::shared_ptr<const std::string> body;
  };
  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, int> requests_;
};

// An address on 127.0.0.1 where nothing listens: the port was bound for a
// moment and closed again without listening, so a connection is refused.
int ClosedPort();
std::string ClosedPortUrl(std::string_view path);

}  // namespace testing_support
