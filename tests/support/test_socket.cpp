#include "tests/support/test_socket.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <stdexcept>
#include <string>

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

namespace {

// Binds `socket` to a free port of 127.0.0.1: its address, or port 0 when
// that failed.
sockaddr_in BoundToLoopback(TestSocket socket) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket == kNoSocket ||
      bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    address.sin_port = 0;
  }
  return address;
}

}  // namespace

LoopbackListener ListenOnLoopback(const char* server, int backlog) {
  LoopbackListener opened;
  opened.wake = OpenTestSocket(SOCK_DGRAM);
  opened.listener = OpenTestSocket(SOCK_STREAM);
  sockaddr_in wake_address = BoundToLoopback(opened.wake);
  const sockaddr_in address = BoundToLoopback(opened.listener);
  if (wake_address.sin_port == 0 ||
      connect(opened.wake, reinterpret_cast<sockaddr*>(&wake_address), sizeof wake_address) != 0 ||
      address.sin_port == 0 || listen(opened.listener, backlog) != 0) {
    CloseListener(opened);
    throw std::runtime_error(std::string(server) + " could not listen on 127.0.0.1");
  }
  opened.port = ntohs(address.sin_port);
  return opened;
}

void WakeToStop(TestSocket wake) {
  const char stop = 's';
  while (send(wake, &stop, 1, 0) < 0 && Interrupted()) {
  }
}

void CloseListener(const LoopbackListener& listener) {
  CloseTestSocket(listener.listener);
  CloseTestSocket(listener.wake);
}

}  // namespace testing_support
