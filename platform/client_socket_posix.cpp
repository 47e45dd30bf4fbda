#include "platform/client_socket.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace platform {

curl_socket_t OpenClientSocket(const curl_sockaddr& address) {
  return ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
}

int CloseClientSocket(curl_socket_t socket) { return ::close(socket); }

std::optional<std::uint64_t> TcpBytesReceived(curl_socket_t socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // An older kernel fills in a shorter structure that ends before the count.
  if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return std::nullopt;
  }
  return info.tcpi_bytes_received;
}

std::optional<std::uint64_t> TcpBytesRead(curl_socket_t socket) {
  // Asked in this order, a byte that arrives in between counts as read:
  // the count errs towards more, never less.
  int queued = 0;
  if (ioctl(socket, FIONREAD, &queued) != 0 || queued < 0) return std::nullopt;
  const std::optional<std::uint64_t> received = TcpBytesReceived(socket);
  if (!received || *received < static_cast<std::uint64_t>(queued)) return std::nullopt;
  return *received - static_cast<std::uint64_t>(queued);
}

std::optional<std::pair<std::string, long>> ClientSocketLocalEnd(curl_socket_t socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::pair{std::string(text), static_cast<long>(ntohs(v4.sin_port))};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::pair{std::string(text), static_cast<long>(ntohs(v6.sin6_port))};
  }
  return std::nullopt;
}

}  // namespace platform
