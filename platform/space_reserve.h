#pragma once

#include <cstdint>

#include "platform/directory.h"

namespace platform {

// Keeps free space in reserve on a filesystem while a file of unknown length
// is written to it, so that a body without end cannot fill the disk and take
// everything else on it down as well. The reserve is 64 MiB, or 1 % of the
// filesystem when that is less. The free space is read when the reserve is
// made and then afresh whenever the writes since the last reading could
// have used up what was spare, at the latest after every 4 MiB: a reading
// costs a system call, a write does not.
class SpaceReserve {
 public:
  // directory: one on the filesystem to watch, which must outlive the
  // reserve. Throws std::system_error (ENOSPC) when the free space is below
  // the reserve already.
  explicit SpaceReserve(const Directory& directory);

  // Before `bytes` more are written: throws std::system_error (ENOSPC) when
  // they would take the free space below the reserve.
  void Claim(std::uint64_t bytes);

 private:
  // Of `available` free bytes, those beyond the reserve once `bytes` more
  // are written; throws when there are fewer than that.
  std::uint64_t SpareAfter(std::uint64_t available, std::uint64_t bytes) const;

  const Directory& directory_;
  std::uint64_t reserve_ = 0;
  // What may still be written before the next reading.
  std::uint64_t allowance_ = 0;
};

// What the system tells of a filesystem, in bytes: its size, and what an
// ordinary user may still write on it (root's own share, or what a quota
// withholds, does not count). The system's part (space_reserve_posix.cpp,
// space_reserve_win.cpp); throws std::system_error.
struct FilesystemSpace {
  std::uint64_t size = 0;
  std::uint64_t available = 0;
};
FilesystemSpace ReadFilesystemSpace(const Directory& directory);

}  // namespace platform
