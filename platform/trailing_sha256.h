#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/digest.h"
#include "platform/directory.h"

namespace platform {

// The SHA-256 of a file while it is being written, computed on a thread of
// its own that reads the file back behind its writer. The writer only notes
// how far it has written and never waits for the hash, so receiving and
// hashing run side by side however the threads are scheduled; the hashing
// thread waits only when it has caught up. The bytes come back from the page
// cache into one buffer, so memory stays small however long the file.
//
// Destroying the object without Finish() stops the thread and drops what it
// had not hashed yet.
class TrailingSha256 {
 public:
  static constexpr std::size_t kReadBytes = 256 * 1024;

  // Opens the file `name` in `directory` for reading and starts the thread;
  // throws std::system_error when either fails.
  TrailingSha256(const Directory& directory, const std::string& name);
  ~TrailingSha256();
  TrailingSha256(const TrailingSha256&) = delete;
  TrailingSha256& operator=(const TrailingSha256&) = delete;

  // The first `length` bytes of the file are written and may be hashed.
  void Written(std::int64_t length);
  // Waits until every byte reported written is hashed and gives the digest of
  // them. Once; throws CryptoError when hashing failed and std::system_error
  // when the file could not be read back as far as it was written.
  Sha256Digest Finish();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace platform
