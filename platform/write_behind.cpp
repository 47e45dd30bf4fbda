/*
 * The receiving thread fills filling_ and, once it is full, moves it into queued_; the writer
 * thread takes buffers oldest first, writes them outside the lock and puts them in free_ to be
 * filled again. mutex_ guards the queue, the free list, writing_, stop_ and failure_, and changed_
 * wakes either side. A failed write is stored in failure_ and ends the writer thread, so later
 * Write, HandOver and Flush calls rethrow it.
 */
#include "platform/write_behind.h"

#include <algorithm>
#include <utility>

namespace platform {

WriteBehind::WriteBehind(WriteBytes write, Written written)
    : write_(std::move(write)), written_(std::move(written)), buffers_(1) {}

WriteBehind::~WriteBehind() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::ThrowFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

void WriteBehind::Write(std::string_view piece) {
  if (thread_.joinable()) {
    const std::lock_guard lock(mutex_);
    ThrowFailure();
  }
  while (!piece.empty()) {
    // With 500 KiB buffered and a 100 KiB piece, 12 KiB fill the buffer, it is handed over, and
    // the other 88 KiB start the next one.
    const std::size_t take = std::min(kBufferBytes - filling_.size(), piece.size());
    filling_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (filling_.size() == kBufferBytes) HandOver();
  }
}

void WriteBehind::HandOver() {
  if (!thread_.joinable()) thread_ = std::thread([this] { WriteQueued(); });
  std::unique_lock lock(mutex_);
  queued_.push_back(std::move(filling_));
  changed_.notify_all();
  // buffers_ counts the one being filled from the start; a new buffer is made only while none is
  // free and fewer than kBuffers exist, otherwise the receiver waits for the writer to return one.
  if (free_.empty() && buffers_ < kBuffers) {
    ++buffers_;
    filling_ = std::string();
  } else {
    changed_.wait(lock, [&] { return !free_.empty() || failure_; });
    ThrowFailure();
    filling_ = std::move(free_.back());
    free_.pop_back();
  }
  filling_.clear();
  filling_.reserve(kBufferBytes);
}

void WriteBehind::WriteOne(const std::string& buffer) {
  write_(buffer);
  written_bytes_ += static_cast<std::int64_t>(buffer.size());
  written_(written_bytes_);
}

void WriteBehind::WriteQueued() {
  for (;;) {
    std::string buffer;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || !queued_.empty(); });
      if (stop_) return;
      buffer = std::move(queued_.front());
      queued_.erase(queued_.begin());
      writing_ = true;
    }
    try {
      WriteOne(buffer);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      writing_ = false;
      changed_.notify_all();
      return;
    }
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(buffer));
    writing_ = false;
    changed_.notify_all();
  }
}

void WriteBehind::Close() {
  if (filling_.empty()) return;
  if (!thread_.joinable()) thread_ = std::thread([this] { WriteQueued(); });
  const std::lock_guard lock(mutex_);
  queued_.push_back(std::move(filling_));
  filling_.clear();
  changed_.notify_all();
}

void WriteBehind::Flush() {
  if (!thread_.joinable()) {
    // A body that fit in one buffer: one write, on this thread.
    if (!filling_.empty()) WriteOne(filling_);
    filling_.clear();
    return;
  }
  std::unique_lock lock(mutex_);
  if (!filling_.empty()) queued_.push_back(std::move(filling_));
  filling_.clear();
  changed_.notify_all();
  // writing_ keeps Flush waiting while the writer still holds the last buffer, which queued_ no
  // longer shows.
  changed_.wait(lock, [&] { return (queued_.empty() && !writing_) || failure_; });
  ThrowFailure();
}

}  // namespace platform
