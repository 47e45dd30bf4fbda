#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tests/support/connection_count.h"
#include "tests/support/loopback_server.h"

namespace testing_support {

// A loopback server that answers GETs from a table of paths, 404 for the
// rest, and counts the requests it gets for every path and the connections
// it serves at once. A kept-alive connection serves as many requests as the
// client sends on it.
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
  // Stops the server before anything its threads use goes.
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Serves `body` with `status` at `path` from now on.
  void Put(const std::string& path, std::string body, int status = 200);

  // From now on, answers `path` with the header "Set-Cookie: <cookie>".
  void SetCookieAt(const std::string& path, std::string cookie);
  // From now on, answers a request for `path` whose Cookie header does not
  // hold `cookie` ("name=value") with 403.
  void RequireCookieAt(const std::string& path, std::string cookie);

  // Calls `hook` with the path of every request, on the server's thread,
  // before the request is answered: a hook that waits holds that answer
  // back while the server goes on with its other connections. Set it before
  // the requests it is meant for.
  void SetBeforeAnswer(std::function<void(const std::string& path)> hook);

  std::string Url(std::string_view path) const { return server_.Url(path); }
  int Port() const { return server_.port(); }

  // How many GETs asked for `path`, and for any path at all.
  int Requests(const std::string& path) const;
  int TotalRequests() const;

  const ConnectionCount& connections() const { return connections_; }

 private:
  struct File {
    int status = 200;
    std::shared_ptr<const std::string> body;
  };
  LoopbackServer server_;
  ConnectionCount connections_{server_.server()};
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::string> set_cookies_;     // by path
  std::map<std::string, std::string> needed_cookies_;  // by path
  std::function<void(const std::string&)> before_answer_;
};

// An address on 127.0.0.1 where nothing listens: the port was bound for a
// moment and closed again without listening, so a connection is refused.
int ClosedPort();
std::string ClosedPortUrl(std::string_view path);

}  // namespace testing_support
