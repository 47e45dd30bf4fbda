#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testing_support {

// Counts the connections an httplib server serves at once, as the server
// sees them: every accepted connection is one task of the server's queue,
// from its accept to its close, idle kept-alive time included. It has the
// server keep each connection for as many requests as the client sends on
// it, so that no close of the server's overlaps the client's next connection
// in the count. Install it
// before the server starts; it must outlive the server's serving.
class ConnectionCount {
 public:
  // The server gets a pool of `threads` workers, more than any client under
  // test opens, so that no connection waits unseen for a worker.
  explicit ConnectionCount(httplib::Server& server, std::size_t threads = 32);

  // The connections open now, and the most that were open at one time.
  int open() const;
  int most() const;
  // Waits until at least `connections` have been open at one time; false
  // when that did not happen within `timeout`.
  bool WaitForMost(int connections, std::chrono::milliseconds timeout) const;
  // Waits until no more than `connections` are open; a client's closes reach
  // the server a moment later. False when that did not happen within
  // `timeout`.
  bool WaitForOpenAtMost(int connections, std::chrono::milliseconds timeout) const;

 private:
  class CountingQueue;
  void Opened();
  void Closed();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int open_ = 0;
  int most_ = 0;
};

}  // namespace testing_support
