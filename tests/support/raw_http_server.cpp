#include "tests/support/raw_http_server.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/test_socket.h"

namespace testing_support {

RawHttpServer::RawHttpServer(std::string head, Endless tail)
    : RawHttpServer(std::move(head), After::kClose, std::chrono::milliseconds(0), std::move(tail)) {
}

RawHttpServer::RawHttpServer(std::string response, After after, std::chrono::milliseconds gap)
    : RawHttpServer(std::move(response), after, gap, std::nullopt) {}

RawHttpServer::RawHttpServer(std::string response, After after, std::chrono::milliseconds gap,
                             std::optional<Endless> endless)
    : response_(std::move(response)), after_(after), gap_(gap), endless_(std::move(endless)) {
  // The server's thread waits on its connection and on wake_, to which the
  // destructor sends a byte to stop it.
  const LoopbackListener opened = ListenOnLoopback("the raw test server", 16);
  listener_ = opened.listener;
  wake_ = opened.wake;
  port_ = opened.port;
  thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
  WakeToStop(wake_);
  thread_.join();
  CloseListener({listener_, wake_, port_});
}

std::string RawHttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RawHttpServer::WaitReadable(TestSocket socket) const {
  pollfd fds[2] = {{socket, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    const int ready = PollSockets(fds, 2, -1);
    if (ready < 0 && Interrupted()) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return false;
    return true;
  }
}

bool RawHttpServer::WaitUntil(std::chrono::steady_clock::time_point due) const {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  pollfd stop = {wake_, POLLIN, 0};
  // A signal may cut the wait short: one byte then comes early, which no
  // test that paces bytes minds.
  return PollSockets(&stop, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0 ||
         (stop.revents & POLLIN) == 0;
}

void RawHttpServer::Serve() {
  while (WaitReadable(listener_)) {
#ifdef _WIN32
    // Winsock gives an accepted socket the listener's (not inherited) handle.
    const TestSocket connection = accept(listener_, nullptr, nullptr);
#else
    const TestSocket connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
#endif
    if (connection == kNoSocket) continue;
    Answer(connection);
    CloseTestSocket(connection);
  }
}

bool RawHttpServer::Send(TestSocket connection) {
  const bool paced = gap_.count() > 0;
  if (paced) {
    // Every byte in a packet of its own, without waiting for acknowledgements.
    const int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  }
  // Each byte is due a gap after the one before it was due, not after it
  // went: where waits end late (a coarse system timer, a loaded machine) a
  // few go at once, and the pace stays the one asked for.
  auto due = std::chrono::steady_clock::now();
  std::string_view rest = response_;
  while (!rest.empty()) {
    const auto sent = send(connection, rest.data(),
                           paced ? SendLength{1} : static_cast<SendLength>(rest.size()), kNoSignal);
    if (sent < 0) {
      if (Interrupted()) continue;
      return false;
    }
    rest.remove_prefix(static_cast<size_t>(sent));
    sent_ += sent;
    due += gap_;
    if (paced && !rest.empty() && !WaitUntil(due)) return false;
  }
  return true;
}

void RawHttpServer::SendForEver(TestSocket connection) {
  const std::string_view piece = endless_->piece;
  std::size_t offset = 0;
  if (!MakeNonBlocking(connection)) return;
  pollfd fds[2] = {{connection, POLLOUT, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    const int ready = PollSockets(fds, 2, -1);
    if (ready < 0 && Interrupted()) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
    const auto sent = send(connection, piece.data() + offset,
                           static_cast<SendLength>(piece.size() - offset), kNoSignal);
    if (sent < 0) {
      if (Interrupted() || WouldBlock()) continue;
      return;  // the client closed the connection
    }
    sent_ += sent;
    offset = (offset + static_cast<std::size_t>(sent)) % piece.size();
  }
}

void RawHttpServer::Answer(TestSocket connection) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!WaitReadable(connection)) return;
    const auto got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<size_t>(got));
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head.substr(0, head.find("\r\n\r\n") + 4));
  }
  if (!Send(connection)) return;
  if (endless_) {
    SendForEver(connection);
    return;
  }
  if (after_ == After::kHold) {
    // Returns when the server stops, or when the client gives up and closes.
    while (WaitReadable(connection)) {
      if (recv(connection, buffer, sizeof buffer, 0) <= 0) return;
    }
  }
}

}  // namespace testing_support
