#include "publish/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace publish {

std::vector<std::string> RunOnAllCores(std::size_t count,
                                       const std::function<void(std::size_t)>& task,
                                       const std::function<void()>& tick) {
  std::vector<std::optional<std::string>> failures(count);
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t running = 0;

  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (const std::exception& failure) {
        failures[i] = failure.what();
      }
    }
    const std::lock_guard lock(mutex);
    if (--running == 0) all_done.notify_one();
  };

  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min(cores, count);
  std::vector<std::jthread> pool;
  running = threads;
  pool.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  {
    std::unique_lock lock(mutex);
    while (!all_done.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
      lock.unlock();
      tick();
      lock.lock();
    }
  }
  pool.clear();
  tick();

  std::vector<std::string> messages;
  for (std::optional<std::string>& failure : failures) {
    if (failure) messages.push_back(std::move(*failure));
  }
  return messages;
}

}  // namespace publish
