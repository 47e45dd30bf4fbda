// delay_proxy LISTEN_PORT UPSTREAM_HOST:PORT RTT_MS [MBIT_PER_S [CUT_BYTES]]
//
// A TCP proxy on 127.0.0.1 that puts a network's round trip between its
// clients and one upstream server, so that benchmarks on loopback meet the
// latency of a distant server. Every byte, in either direction, is written
// on RTT_MS / 2 after it was read, so one request and its response cost one
// round trip more than on loopback. A new connection counts as open one
// round trip after it was accepted, as a TCP handshake would make it: bytes
// the client sends at once wait for that too. Only bytes pass, so TLS goes
// through untouched, and an end of stream (a half-close) is passed on in its
// turn, after the bytes before it.
//
// With MBIT_PER_S the link has that bandwidth in each direction, shared by
// all connections as one line is: every direction of every connection takes
// its bytes from one token bucket per direction before it writes them, in
// slices of kSliceBytes, so a byte leaves no earlier than its delay and no
// faster than the line carries it. Without it (or with 0) bytes leave as fast
// as loopback takes them.
//
// With CUT_BYTES above 0 every connection is cut once that many bytes have
// gone from the server to the client: both its sockets are shut down, as a
// line that drops. Each connection then reports, when it ends, the bytes it
// passed to its client on standard error ("down N"), so that a benchmark can
// count what reached the client.
//
// LISTEN_PORT 0 picks a free port. The port listened on is printed on
// standard output, one line, once the proxy accepts connections; it runs
// until it is killed. RTT_MS may have a fraction ("0.5").
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/scoped_fd.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::ScopedFd;

// What one direction holds at most before it stops reading, so that a slow
// receiver slows its sender down, as a network's windows would.
constexpr std::size_t kMaxHeldBytes = 4 << 20;
constexpr std::size_t kReadSize = 64 << 10;
// What one direction sends at a time through a bandwidth limit: small
// enough that connections sharing the line take turns finely (16 KiB are
// 1.3 ms at 100 Mbit/s).
constexpr std::size_t kSliceBytes = 16 << 10;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The bandwidth of one direction of the line, shared by all connections: a
// bucket that fills at `bytes_per_second` up to one slice. A taker that
// finds too few tokens takes them all the same, as a debt, and sleeps until
// the bucket would have held them, so the takers together never pass the
// rate however many there are.
class TokenBucket {
 public:
  // 0: no limit.
  explicit TokenBucket(double bytes_per_second) : rate_(bytes_per_second) {}

  void Take(std::size_t bytes) {
    if (rate_ <= 0) return;
    Clock::time_point wake;
    {
      const std::lock_guard lock(mutex_);
      const Clock::time_point now = Clock::now();
      const double earned = std::chrono::duration<double>(now - filled_at_).count() * rate_;
      tokens_ = std::min(static_cast<double>(kSliceBytes), tokens_ + earned);
      filled_at_ = now;
      tokens_ -= static_cast<double>(bytes);
      if (tokens_ >= 0) return;
      wake = now + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(-tokens_ / rate_));
    }
    std::this_thread::sleep_until(wake);
  }

 private:
  const double rate_;
  std::mutex mutex_;
  double tokens_ = 0;
  Clock::time_point filled_at_ = Clock::now();
};

// One direction of a connection: what `from` sends is held until its time
// and then written to `to`. Read() and Write() each run on a thread of
// their own, so that reading goes on while earlier bytes wait.
class DelayedDirection {
 public:
  // Bytes read at `t` are written at max(t, open_at) + delay, once `line`
  // lets them pass.
  DelayedDirection(int from, int to, Clock::duration delay, Clock::time_point open_at,
                   TokenBucket& line, std::size_t cut_after = 0)
      : from_(from),
        to_(to),
        delay_(delay),
        open_at_(open_at),
        line_(line),
        cut_after_(cut_after) {}

  // The bytes written to `to` so far.
  std::size_t passed() const { return passed_; }

  // Reads until `from` ends its stream (or fails, which ends it too) and
  // queues an end of stream after the last bytes.
  void Read() {
    std::vector<char> buffer(kReadSize);
    for (;;) {
      const ssize_t got = recv(from_, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      const Clock::time_point due = std::max(Clock::now(), open_at_) + delay_;
      std::unique_lock lock(mutex_);
      if (got <= 0) {
        held_.push_back({due, {}});
        arrived_.notify_one();
        return;
      }
      const auto size = static_cast<std::size_t>(got);
      room_.wait(lock, [&] { return held_bytes_ < kMaxHeldBytes || broken_; });
      if (broken_) return;
      held_bytes_ += size;
      held_.push_back({due, std::string(buffer.data(), size)});
      arrived_.notify_one();
    }
  }

  // Writes each piece at its time, in the order read; at the end of stream
  // closes `to` for writing. When `to` no longer takes bytes, stops reading
  // `from`, whose bytes could go nowhere.
  void Write() {
    for (;;) {
      Piece piece = NextPiece();
      if (piece.bytes.empty()) {
        shutdown(to_, SHUT_WR);
        return;
      }
      const bool cut = cut_after_ > 0 && passed_ + piece.bytes.size() >= cut_after_;
      if (cut) piece.bytes.resize(cut_after_ - passed_);
      if (!SendAll(piece.bytes) || cut) {
        // A line that drops: neither end hears from the other again.
        if (cut) shutdown(to_, SHUT_RDWR);
        {
          const std::lock_guard lock(mutex_);
          broken_ = true;
        }
        room_.notify_one();
        shutdown(from_, SHUT_RD);  // wakes a Read() blocked in recv
        return;
      }
    }
  }

 private:
  // Bytes and the time to write them; no bytes: the end of the stream.
  struct Piece {
    Clock::time_point due;
    std::string bytes;
  };

  // The oldest piece, once its time has come.
  Piece NextPiece() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return !held_.empty(); });
    // Only this thread takes pieces, so the front stays while it sleeps.
    const Clock::time_point due = held_.front().due;
    lock.unlock();
    std::this_thread::sleep_until(due);
    lock.lock();
    Piece piece = std::move(held_.front());
    held_.pop_front();
    held_bytes_ -= piece.bytes.size();
    lock.unlock();
    room_.notify_one();
    return piece;
  }

  bool SendAll(const std::string& bytes) {
    std::size_t sent = 0;
    std::size_t paid = 0;  // the bytes the line has let pass
    while (sent < bytes.size()) {
      if (sent == paid) {
        const std::size_t slice = std::min(kSliceBytes, bytes.size() - sent);
        line_.Take(slice);
        paid += slice;
      }
      const ssize_t n = send(to_, bytes.data() + sent, paid - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
      passed_ += static_cast<std::size_t>(n);
    }
    return true;
  }

  const int from_;
  const int to_;
  const Clock::duration delay_;
  const Clock::time_point open_at_;
  TokenBucket& line_;
  const std::size_t cut_after_;
  std::size_t passed_ = 0;  // written by Write() alone
  std::mutex mutex_;
  std::condition_variable arrived_;  // a piece was queued
  std::condition_variable room_;     // a piece left, or the direction broke
  std::deque<Piece> held_;
  std::size_t held_bytes_ = 0;
  bool broken_ = false;
};

struct Upstream {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// HOST:PORT, HOST a name, an IPv4 address or a bracketed IPv6 address.
Upstream ResolveUpstream(const std::string& host_port) {
  const std::size_t colon = host_port.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw std::invalid_argument("upstream is not HOST:PORT: " + host_port);
  }
  std::string host = host_port.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = host_port.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (error != 0) {
    throw std::runtime_error("cannot resolve " + host_port + ": " + gai_strerror(error));
  }
  Upstream upstream;
  std::memcpy(&upstream.address, found->ai_addr, found->ai_addrlen);
  upstream.length = found->ai_addrlen;
  freeaddrinfo(found);
  return upstream;
}

// Without this, small writes wait for the acknowledgement of earlier ones
// and add delays of their own to the one asked for.
void SetNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The line's two directions.
struct Line {
  explicit Line(double bytes_per_second) : up(bytes_per_second), down(bytes_per_second) {}
  TokenBucket up;
  TokenBucket down;
};

// Carries one accepted connection until both directions have ended.
void Serve(ScopedFd client, const Upstream& upstream, Clock::duration rtt, Line& line,
           std::size_t cut_after) {
  const Clock::time_point open_at = Clock::now() + rtt;
  ScopedFd server(socket(upstream.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!server.valid() || connect(server.get(), reinterpret_cast<const sockaddr*>(&upstream.address),
                                 upstream.length) != 0) {
    std::fprintf(stderr, "delay_proxy: cannot connect upstream: %s\n", std::strerror(errno));
    return;
  }
  SetNoDelay(client.get());
  SetNoDelay(server.get());
  const Clock::duration half = rtt / 2;
  DelayedDirection up(client.get(), server.get(), half, open_at, line.up);
  DelayedDirection down(server.get(), client.get(), half, open_at, line.down, cut_after);
  {
    // Joined, in reverse order, before the directions and the sockets go.
    const std::jthread up_reader([&] { up.Read(); });
    const std::jthread up_writer([&] { up.Write(); });
    const std::jthread down_reader([&] { down.Read(); });
    const std::jthread down_writer([&] { down.Write(); });
  }
  if (cut_after > 0) std::fprintf(stderr, "down %zu\n", down.passed());
}

ScopedFd Listen(int port) {
  ScopedFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) ThrowErrno("socket");
  const int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ThrowErrno("bind 127.0.0.1:" + std::to_string(port));
  }
  if (listen(listener.get(), SOMAXCONN) != 0) ThrowErrno("listen");
  return listener;
}

int BoundPort(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ThrowErrno("getsockname");
  }
  return ntohs(address.sin_port);
}

// The whole of text as a number of type T, or false.
template <typename T>
bool ParseNumber(const char* text, T& value) {
  const char* end = text + std::strlen(text);
  const auto [rest, error] = std::from_chars(text, end, value);
  return error == std::errc{} && rest == end && end != text;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  double rtt_ms = 0;
  double mbit_per_s = 0;
  std::size_t cut_after = 0;
  if (argc < 4 || argc > 6 || !ParseNumber(argv[1], port) || port < 0 || port > 65535 ||
      !ParseNumber(argv[3], rtt_ms) || !(rtt_ms >= 0 && rtt_ms <= 60000) ||
      (argc >= 5 && (!ParseNumber(argv[4], mbit_per_s) || !(mbit_per_s >= 0))) ||
      (argc == 6 && !ParseNumber(argv[5], cut_after))) {
    std::fprintf(stderr,
                 "usage: delay_proxy LISTEN_PORT UPSTREAM_HOST:PORT RTT_MS [MBIT_PER_S "
                 "[CUT_BYTES]]\n");
    return 2;
  }
  // Sleeps end up to 50 us late by default, on each side of every exchange.
  prctl(PR_SET_TIMERSLACK, 1UL);
  try {
    const Upstream upstream = ResolveUpstream(argv[2]);
    const auto rtt = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(rtt_ms));
    Line line(mbit_per_s * 1e6 / 8);
    const ScopedFd listener = Listen(port);
    std::printf("%d\n", BoundPort(listener.get()));
    std::fflush(stdout);
    for (;;) {
      ScopedFd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        ThrowErrno("accept");
      }
      std::thread(Serve, std::move(client), std::cref(upstream), rtt, std::ref(line), cut_after)
          .detach();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "delay_proxy: %s\n", error.what());
    return 1;
  }
}
