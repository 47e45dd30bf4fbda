#include "platform/trailing_sha256.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file.h"

namespace platform {

struct TrailingSha256::Shared {
  File file;
  std::mutex mutex;
  std::condition_variable wake;  // more was written, or the end came
  std::int64_t written = 0;
  bool finishing = false;          // nothing more will be written
  std::atomic<bool> stop = false;  // end at once, also in the middle of a backlog
  bool idle = false;               // the thread waits for more to be written
  std::exception_ptr error;

  Sha256 hash;  // used by the hashing thread only, until it is joined

  void HashBehindTheWriter();
};

void TrailingSha256::Shared::HashBehindTheWriter() {
  std::vector<char> buffer(kReadBytes);
  std::int64_t hashed = 0;
  try {
    for (;;) {
      std::int64_t limit = 0;
      {
        std::unique_lock lock(mutex);
        idle = true;
        wake.wait(lock, [&] { return stop || written > hashed || finishing; });
        idle = false;
        if (stop || (finishing && written == hashed)) return;
        limit = written;
      }
      while (hashed < limit && !stop) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), limit - hashed));
        const std::size_t got =
            file.ReadAt(static_cast<std::uint64_t>(hashed), buffer.data(), want);
        if (got == 0) throw std::system_error(EIO, std::generic_category(), "file ended early");
        hash.Update(std::string_view(buffer.data(), got));
        hashed += static_cast<std::int64_t>(got);
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
}

TrailingSha256::TrailingSha256(const Directory& directory, const std::string& name)
    : shared_(std::make_unique<Shared>()) {
  shared_->file = File::OpenForReading(directory, name);
  thread_ = std::thread([shared = shared_.get()] { shared->HashBehindTheWriter(); });
}

TrailingSha256::~TrailingSha256() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_one();
  thread_.join();
}

void TrailingSha256::Written(std::int64_t length) {
  bool idle = false;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->written = length;
    idle = shared_->idle;
  }
  // A thread that is busy hashing looks at `written` again before it waits.
  if (idle) shared_->wake.notify_one();
}

Sha256Digest TrailingSha256::Finish() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->finishing = true;
  }
  shared_->wake.notify_one();
  thread_.join();
  if (shared_->error) std::rethrow_exception(shared_->error);
  return shared_->hash.Finish();
}

}  // namespace platform
