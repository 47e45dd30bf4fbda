#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/test_socket.h"

namespace testing_support {

// A TCP server on 127.0.0.1 that answers every connection with the same fixed
// bytes, for responses a proper HTTP server never sends: a body cut short, a
// broken chunked stream, a server that goes silent or sends a byte now and
// then. It keeps the head of each request it received, byte for byte.
class RawHttpServer {
 public:
  enum class After {
    kClose,  // close the connection once the bytes are sent
    kHold,   // keep it open, sending nothing more, until the server stops
  };

  // What follows a response that never ends: the same piece again and again.
  struct Endless {
    std::string piece;
  };

  // A gap above zero sends the response one byte at a time, each this long
  // after the one before, as a slow but live server does.
  RawHttpServer(std::string response, After after,
                std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  // Sends `head`, then `tail.piece` for ever, until the client closes the
  // connection or the server stops, and counts what it sent.
  RawHttpServer(std::string head, Endless tail);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>".
  std::string Url(std::string_view path) const;
  // The request heads received so far, up to and including the empty line.
  std::vector<std::string> requests() const;
  // The bytes sent so far, over every connection.
  std::int64_t bytes_sent() const { return sent_; }

 private:
  RawHttpServer(std::string response, After after, std::chrono::milliseconds gap,
                std::optional<Endless> endless);
  void Serve();
  void Answer(TestSocket connection);
  // Sends the response to connection; false when that failed or the server
  // stopped meanwhile.
  bool Send(TestSocket connection);
  // Waits until the socket is readable or the server stops; false when it stopped.
  bool WaitReadable(TestSocket socket) const;
  // Waits until `due`, the time the next paced byte is due; false when the
  // server stopped.
  bool WaitUntil(std::chrono::steady_clock::time_point due) const;
  // Sends the endless piece until sending fails or the server stops.
  void SendForEver(TestSocket connection);

  std::string response_;
  After after_;
  std::chrono::milliseconds gap_;
  std::optional<Endless> endless_;
  std::atomic<std::int64_t> sent_ = 0;
  TestSocket listener_ = kNoSocket;
  TestSocket wake_ = kNoSocket;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace testing_support
