#include "tests/support/connection_count.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace testing_support {

// The library's thread pool, with each connection's task wrapped so that its
// start and end are counted.
class ConnectionCount::CountingQueue : public httplib::ThreadPool {
 public:
  CountingQueue(ConnectionCount& count, std::size_t threads)
      : httplib::ThreadPool(threads), count_(count) {}

  void enqueue(std::function<void()> serve_connection) override {
    httplib::ThreadPool::enqueue([this, serve = std::move(serve_connection)] {
      count_.Opened();
      serve();
      count_.Closed();
    });
  }

 private:
  ConnectionCount& count_;
};

ConnectionCount::ConnectionCount(httplib::Server& server, std::size_t threads) {
  server.new_task_queue = [this, threads] { return new CountingQueue(*this, threads); };
  // The server keeps every connection as long as the client does: one that
  // the server ended after some requests would still count until its thread
  // got round to it, while the client was already opening the next one, and
  // the count would show one connection more than the client ever held.
  server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
}

void ConnectionCount::Opened() {
  const std::lock_guard lock(mutex_);
  ++open_;
  most_ = std::max(most_, open_);
  changed_.notify_all();
}

void ConnectionCount::Closed() {
  const std::lock_guard lock(mutex_);
  --open_;
  changed_.notify_all();
}

int ConnectionCount::open() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

int ConnectionCount::most() const {
  const std::lock_guard lock(mutex_);
  return most_;
}

bool ConnectionCount::WaitForMost(int connections, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return most_ >= connections; });
}

bool ConnectionCount::WaitForOpenAtMost(int connections, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return open_ <= connections; });
}

}  // namespace testing_support
