#include "tests/support/test_socket.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <stdexcept>

namespace testing_support {

#ifdef _WIN32

void UseSockets() {
  static const bool started = [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    return true;
  }();
  (void)started;
}

TestSocket OpenTestSocket(int type) {
  UseSockets();
  return WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void CloseTestSocket(TestSocket socket) { closesocket(socket); }

int PollSockets(pollfd* sockets, unsigned count, int timeout_ms) {
  return WSAPoll(sockets, count, timeout_ms);
}

bool Interrupted() { return false; }

bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

bool MakeNonBlocking(TestSocket socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

#else

void UseSockets() {}

TestSocket OpenTestSocket(int type) { return socket(AF_INET, type | SOCK_CLOEXEC, 0); }

void CloseTestSocket(TestSocket socket) { close(socket); }

int PollSockets(pollfd* sockets, unsigned count, int timeout_ms) {
  return poll(sockets, count, timeout_ms);
}

bool Interrupted() { return errno == EINTR; }

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

bool MakeNonBlocking(TestSocket socket) {
  const int flags = fcntl(socket, F_GETFL);
  return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

#endif

}  // namespace testing_support
