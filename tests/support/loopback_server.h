#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

// An HTTP server on 127.0.0.1 at a port the system picks, or at a given one,
// running in this process. Register routes on server() before Start(); the
// destructor stops it.
class LoopbackServer {
 public:
  LoopbackServer();
  // port 0: a port the system picks. A given port must be free: it is bound
  // without SO_REUSEPORT, so a port that another server listens on fails
  // rather than being shared with it.
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server, int port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }
  void Start();
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (or https for a TLS server).
  std::string Url(std::string_view path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> loop_ended_ = false;
  bool stopped_ = false;
};

}  // namespace testing_support
