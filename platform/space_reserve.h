#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/directory.h"

namespace platform {

// Keeps free space in reserve on a filesystem while files of unknown length
// are written to it, so that a body without end cannot fill the disk and take
// everything else on it down as well. The reserve is 64 MiB, or 1 % of the
// filesystem when that is less, plus the room that ReplacementRoom objects
// keep there.
//
// There is one reserve per filesystem, whatever the number of files written
// side by side: every SpaceReserve of this process on the same filesystem
// draws on one account. The free space is read when a reserve is made and
// then afresh whenever the writes of all of them since the last reading
// could have used up what was spare, at the latest after every 4 MiB: a
// reading costs a system call, a write does not. Writes that claim no space
// (a file whose content is at hand) are not counted: ReplacementRoom keeps
// room for those.
class SpaceReserve {
 public:
  // directory: one on the filesystem to watch, which must outlive the
  // reserve. Throws std::system_error (ENOSPC) when the free space is below
  // the reserve already.
  explicit SpaceReserve(const Directory& directory);
  ~SpaceReserve();
  SpaceReserve(const SpaceReserve&) = delete;
  SpaceReserve& operator=(const SpaceReserve&) = delete;

  // Before `bytes` more are written: throws std::system_error (ENOSPC) when
  // they would take the free space below the reserve.
  void Claim(std::uint64_t bytes);

  // Before a body of known length is asked for: holds room for `bytes` of
  // this reserve's writes on top of the reserve, beside the rooms and what
  // other reserves hold, until they are written or this reserve goes, so
  // that bodies fetched side by side cannot take each other's room. Throws
  // std::system_error (ENOSPC), saying "not enough free space" with the
  // bytes needed, kept and free, when there is less room than that.
  void HoldRoom(std::uint64_t bytes);

  struct Account;  // the filesystem's

 private:
  const Directory& directory_;
  std::shared_ptr<Account> account_;
  std::uint64_t held_ = 0;  // of this reserve's, not written yet
};

// Room that the writes under a SpaceReserve leave free on a file's
// filesystem, on top of its reserve, so that the file can be replaced there
// without a reserve (see ReplacementFile) while downloads go on: room for a
// copy of the file as it is now, grown by up to kGrowth bytes.
class ReplacementRoom {
 public:
  static constexpr std::uint64_t kGrowth = 64 * 1024;

  // Keeps the room for `path` (which need not exist yet; its directory
  // must) while this object lives. Never throws: a file whose filesystem
  // cannot be told keeps no room, and its replacement fails or not on its
  // own.
  explicit ReplacementRoom(const std::string& path) noexcept;
  ~ReplacementRoom();
  ReplacementRoom(const ReplacementRoom&) = delete;
  ReplacementRoom& operator=(const ReplacementRoom&) = delete;

  // Reads the file's size again, after it was replaced.
  void Refresh() noexcept;

 private:
  void Keep(std::uint64_t bytes) noexcept;

  std::string path_;
  std::shared_ptr<SpaceReserve::Account> account_;
  std::uint64_t bytes_ = 0;
};

// What the system tells of a filesystem, in bytes: its size, and what an
// ordinary user may still write on it (root's own share does not count).
// The system's part (space_reserve_posix.cpp); throws std::system_error.
struct FilesystemSpace {
  std::uint64_t size = 0;
  std::uint64_t available = 0;
};
FilesystemSpace ReadFilesystemSpace(const Directory& directory);

}  // namespace platform
