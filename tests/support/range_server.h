#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_socket.h"

namespace testing_support {

// An HTTP server on 127.0.0.1 that serves one body at every path, answers a
// request for the rest of it ("Range: bytes=N-") with a 206 unless told
// otherwise, and cuts its responses where told by closing the connection,
// as a line that drops does. Every response closes its connection, so the
// server serves one at a time; it keeps the head of each request.
class RangeServer {
 public:
  // How a request for the rest is answered.
  enum class Ranges {
    kHonour,      // 206 with the range asked for
    kIgnore,      // 200 with the whole body
    kWrongStart,  // 206 that starts one byte early
    kWrongTotal,  // 206 that names a total one byte larger
  };

  struct Cuts {
    // Where the body is cut, counted from its start: the first response to
    // reach the point stops there. With `every_time` every response that
    // reaches it stops there, also one that starts at it (which then sends
    // its headers and no body).
    std::vector<std::int64_t> at;
    bool every_time = false;
    // Each response stops after this many body bytes (0: no such cut).
    std::int64_t every_bytes = 0;
  };

  RangeServer(std::string body, Cuts cuts, Ranges ranges = Ranges::kHonour);
  ~RangeServer();
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  // Once the next response has gone out, the body and its ETag are these,
  // as when a publisher replaces the file during a download.
  void ReplaceAfterNextResponse(std::string body, std::string etag);

  // "http://127.0.0.1:<port><path>".
  std::string Url(std::string_view path) const;
  std::vector<std::string> requests() const;
  // How many requests asked for a range.
  int range_requests() const;

 private:
  void Serve();
  void Answer(TestSocket connection);

  std::string body_;
  std::string etag_ = "\"first\"";
  std::optional<std::pair<std::string, std::string>> replacement_;
  Cuts cuts_;
  Ranges ranges_;
  TestSocket listener_ = kNoSocket;
  TestSocket wake_ = kNoSocket;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace testing_support
