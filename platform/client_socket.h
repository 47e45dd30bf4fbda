#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// The sockets of the HTTP client's connections. The client opens and closes
// them itself, in place of libcurl, so that it can ask each one how much it
// has taken in. curl_socket_t is libcurl's name for the system's socket.

// A socket as libcurl would open it for `address`, not inherited by child
// processes; CURL_SOCKET_BAD when the system refuses one.
curl_socket_t OpenClientSocket(const curl_sockaddr& address);

// Closes a socket from OpenClientSocket: 0 when it closed, as libcurl's close
// callback answers.
int CloseClientSocket(curl_socket_t socket);

// The bytes the kernel has taken in on a connected TCP socket so far: every
// byte of the stream, a piece of a header line or of a TLS record as well as
// whole lines and bodies. Nothing when the socket cannot tell.
std::optional<std::uint64_t> TcpBytesReceived(curl_socket_t socket);

// Of those, the bytes the program has read from the socket so far: what the
// kernel holds for it still does not count. Nothing when the socket cannot
// tell.
std::optional<std::uint64_t> TcpBytesRead(curl_socket_t socket);

// The local address, as text, and port a connected socket is bound to, as
// libcurl names them to CURLOPT_PREREQFUNCTION; nothing when the socket
// cannot tell.
std::optional<std::pair<std::string, long>> ClientSocketLocalEnd(curl_socket_t socket);

}  // namespace platform
