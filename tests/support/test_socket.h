#pragma once

// The few socket calls the test servers make, for both systems: Winsock
// names its handle, its poll, its close and its errors differently.

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstddef>

namespace testing_support {

#ifdef _WIN32
using TestSocket = SOCKET;
inline constexpr TestSocket kNoSocket = INVALID_SOCKET;
// Windows raises no signal for a write to a closed connection.
inline constexpr int kNoSignal = 0;
// What send() takes as its length.
using SendLength = int;
#else
using TestSocket = int;
inline constexpr TestSocket kNoSocket = -1;
inline constexpr int kNoSignal = MSG_NOSIGNAL;
using SendLength = std::size_t;
#endif

// Starts Winsock for this process once (the servers may come before the
// first HTTP client, which starts it through libcurl); nothing elsewhere.
void UseSockets();

// A TCP socket, or a UDP one, not inherited by child processes.
TestSocket OpenTestSocket(int type);
void CloseTestSocket(TestSocket socket);
// poll() for sockets.
int PollSockets(pollfd* sockets, unsigned count, int timeout_ms);
// The last call failed only because a signal came (never on Windows).
bool Interrupted();
// The last call on a non-blocking socket would have had to wait.
bool WouldBlock();
// Makes a socket's sends and receives return at once instead of waiting.
bool MakeNonBlocking(TestSocket socket);

// What a test server's thread waits on: a TCP socket listening on a free
// port of 127.0.0.1, and a UDP socket connected to itself, to which
// WakeToStop sends a byte that tells the thread to stop.
struct LoopbackListener {
  TestSocket listener = kNoSocket;
  TestSocket wake = kNoSocket;
  int port = 0;
};
// Throws std::runtime_error naming `server` when it cannot listen.
LoopbackListener ListenOnLoopback(const char* server, int backlog);
void WakeToStop(TestSocket wake);
void CloseListener(const LoopbackListener& listener);

}  // namespace testing_support
