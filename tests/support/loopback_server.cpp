#include "tests/support/loopback_server.h"

#include <stdexcept>

#include "tests/support/test_socket.h"

namespace testing_support {

LoopbackServer::LoopbackServer() : LoopbackServer(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, int port)
    : server_(std::move(server)), scheme_("http") {
  if (!server_->is_valid()) throw std::runtime_error("the test server could not be set up");
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  if (dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr) scheme_ = "https";
#endif
  // Connections accepted from the socket inherit its TCP_NODELAY: the
  // library writes a response's headers and its body apart, and with Nagle's
  // algorithm the body of an answer on a kept-alive connection would wait
  // for the client's delayed acknowledgement of the headers, some 40 ms.
  // The library's default adds SO_REUSEPORT, which would let two servers
  // share a given port; SO_REUSEADDR alone still allows connections of an
  // earlier server that linger in TIME_WAIT.
  server_->set_socket_options([](socket_t socket) {
    const int yes = 1;
    const auto* on = reinterpret_cast<const char*>(&yes);
#ifndef _WIN32
    // On Windows SO_REUSEADDR would let another socket take over the port.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, on, sizeof yes);
#endif
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, on, sizeof yes);
  });
  // Binding here means the socket already listens: a request made before the
  // accept loop runs simply waits in the backlog.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
    return;
  }
  if (!server_->bind_to_port("127.0.0.1", port)) {
    throw std::runtime_error("the test server could not bind to 127.0.0.1:" + std::to_string(port) +
                             "; is another server listening there?");
  }
  port_ = port;
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    loop_ended_ = true;
  });
}

void LoopbackServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // The server closes its socket only from a running accept loop, and stop()
  // is ignored until the loop has begun; so a server that never started is
  // started here, and Stop waits for the loop before asking it to end.
  Start();
  while (!server_->is_running() && !loop_ended_) std::this_thread::yield();
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::Url(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace testing_support
