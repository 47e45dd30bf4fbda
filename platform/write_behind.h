#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

// Collects the pieces of a body in buffers of kBufferBytes and hands each
// full buffer to a thread of its own that writes it, so that the next pieces
// are received while the last ones are written. A body of one buffer or less
// never starts the thread: its bytes are written in one go at Flush.
//
// Memory: at most kBuffers buffers of kBufferBytes (1.5 MiB) per body, taken
// as they are needed; a receiver that fills them all faster than they are
// written waits for the oldest.
//
// `write` is called with the buffers in order, on the writer thread (or at
// Flush on the caller's), never two at once; `written` after each, with the
// number of bytes written in all so far. A write that throws stops the
// writing: the exception is thrown again by the next Write or by Flush.
// Destroying the object without Flush() drops what was not written yet.
class WriteBehind {
 public:
  static constexpr std::size_t kBufferBytes = 512 * 1024;
  static constexpr std::size_t kBuffers = 3;

  using WriteBytes = std::function<void(std::string_view)>;
  using Written = std::function<void(std::int64_t)>;
  WriteBehind(WriteBytes write, Written written);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Copies the piece into the buffers.
  void Write(std::string_view piece);
  // Nothing more comes: what is buffered goes to be written now, without
  // waiting for it, so that a body that arrived whole is soon whole on disk.
  void Close();
  // Writes whatever is buffered and waits until every byte is written.
  void Flush();

 private:
  // Queues the buffer being filled for the writer thread, starting it at the
  // first, and takes a free buffer to fill next.
  void HandOver();
  void WriteQueued();
  void WriteOne(const std::string& buffer);
  void ThrowFailure();

  WriteBytes write_;
  Written written_;
  std::string filling_;  // what the receiver fills, owned by its thread

  std::mutex mutex_;
  std::condition_variable changed_;  // a buffer was queued or written, or the end came
  std::vector<std::string> queued_;  // full buffers, oldest first
  std::vector<std::string> free_;    // written buffers, for filling again
  std::size_t buffers_ = 0;          // taken so far
  bool writing_ = false;             // the writer thread holds a buffer
  bool stop_ = false;
  std::exception_ptr failure_;
  std::int64_t written_bytes_ = 0;  // by the writer alone
  std::thread thread_;
};

}  // namespace platform
