#include "tests/support/raw_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

RawHttpServer::RawHttpServer(std::string head, Endless tail)
    : RawHttpServer(std::move(head), After::kClose, std::chrono::milliseconds(0), std::move(tail)) {
}

RawHttpServer::RawHttpServer(std::string response, After after, std::chrono::milliseconds gap)
    : RawHttpServer(std::move(response), after, gap, std::nullopt) {}

RawHttpServer::RawHttpServer(std::string response, After after, std::chrono::milliseconds gap,
                             std::optional<Endless> endless)
    : response_(std::move(response)), after_(after), gap_(gap), endless_(std::move(endless)) {
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener_);
    throw std::runtime_error("the raw test server could not listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
  const char stop = 's';
  while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string RawHttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RawHttpServer::WaitReadable(int fd) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return false;
    return true;
  }
}

bool RawHttpServer::WaitGap() const {
  pollfd stop = {wake_[0], POLLIN, 0};
  // A signal may cut the wait short: one byte then comes early, which no
  // test that paces bytes minds.
  return poll(&stop, 1, static_cast<int>(gap_.count())) <= 0 || (stop.revents & POLLIN) == 0;
}

void RawHttpServer::Serve() {
  while (WaitReadable(listener_)) {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection);
    close(connection);
  }
}

bool RawHttpServer::Send(int connection) {
  const bool paced = gap_.count() > 0;
  if (paced) {
    // Every byte in a packet of its own, without waiting for acknowledgements.
    const int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  std::string_view rest = response_;
  while (!rest.empty()) {
    const ssize_t sent = send(connection, rest.data(), paced ? 1 : rest.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    rest.remove_prefix(static_cast<size_t>(sent));
    sent_ += sent;
    if (paced && !rest.empty() && !WaitGap()) return false;
  }
  return true;
}

void RawHttpServer::SendForEver(int connection) {
  const std::string_view piece = endless_->piece;
  std::size_t offset = 0;
  pollfd fds[2] = {{connection, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
    const ssize_t sent =
        send(connection, piece.data() + offset, piece.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;  // the client closed the connection
    }
    sent_ += sent;
    offset = (offset + static_cast<std::size_t>(sent)) % piece.size();
  }
}

void RawHttpServer::Answer(int connection) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!WaitReadable(connection)) return;
    const ssize_t got = read(connection, buffer, sizeof buffer);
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
      if (read(connection, buffer, sizeof buffer) <= 0) return;
    }
  }
}

}  // namespace testing_support
