#include "platform/client_socket.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

namespace platform {

// Winsock itself is started by libcurl (curl_global_init), before any
// transfer can ask for a socket.

curl_socket_t OpenClientSocket(const curl_sockaddr& address) {
  // Overlapped, as socket() would make it, and never inherited by the
  // processes the updater starts.
  return WSASocketW(address.family, address.socktype, address.protocol, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

int CloseClientSocket(curl_socket_t socket) { return closesocket(socket); }

// Windows has no count of the bytes a connection took in that works
// everywhere: WSAIoctl(SIO_TCP_INFO) exists only from Windows 10 1703 on and
// fails (WSAEOPNOTSUPP) under Wine, and the extended TCP statistics need
// administrator rights to switch on. So the socket cannot tell, and a
// transfer's count rests on what libcurl reports taking in: every header
// line and body byte, but no TLS record framing and no piece of a line
// libcurl still holds. A server that dribbles out a header line byte by byte
// is then seen only once the line is complete.
std::optional<std::uint64_t> TcpBytesReceived(curl_socket_t) { return std::nullopt; }

std::optional<std::uint64_t> TcpBytesRead(curl_socket_t) { return std::nullopt; }

std::optional<std::pair<std::string, long>> ClientSocketLocalEnd(curl_socket_t socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::pair{std::string(text), static_cast<long>(ntohs(v4.sin_port))};
  }
  if (address.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::pair{std::string(text), static_cast<long>(ntohs(v6.sin6_port))};
  }
  return std::nullopt;
}

}  // namespace platform
