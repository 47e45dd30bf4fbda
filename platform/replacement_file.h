#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path_beneath.h"
#include "platform/protected_files.h"
#include "platform/space_reserve.h"

namespace platform {

// Directories where replacements put files in place without syncing the
// directory, to be synced together later: a caller that puts several files
// in place and then names them all in a record syncs each directory once,
// before the record, instead of once per file.
class DirectorySyncs {
 public:
  // Keeps `directory` for the next Sync, unless the same directory is kept
  // already; `what` names the file put in place, for the message of a sync
  // that fails. Throws std::system_error when the directory cannot be told.
  void Add(Directory directory, const std::string& what);
  // Syncs each directory kept, then forgets them all. Throws
  // std::system_error naming a file of the directory that could not be
  // synced; the directories are forgotten either way.
  void Sync();
  bool empty() const { return pending_.empty(); }

 private:
  struct Pending {
    DirectoryIdentity identity;
    Directory directory;
    std::string what;
  };
  std::vector<Pending> pending_;
};

// Builds the new content of a file beside it and puts it in place in one step,
// so that a reader, a crash or a full disk only ever meets the old file or the
// complete new one. The content goes to a temporary file in the target's own
// directory; Commit() syncs it, renames it over the target and syncs the
// directory. Destroying an uncommitted ReplacementFile removes the temporary
// file, so no failure path leaves one behind.
//
// The target's directory is looked up once, beneath the target's root (see
// OpenParentBeneath), and every later step works in the directory found
// then. A target that exists must be a regular file: a directory (EISDIR), a
// device, a FIFO or a socket (EINVAL) is refused, at the start and again
// before the rename, as a rename would put a file in its place. A symbolic
// link as the target is replaced itself, and what it points to stays as it is.
//
// The new file keeps the permission bits of the file it replaces (through a
// symbolic link, of the file it points to); a file that did not exist gets
// 0666 less the umask. A target that is one of `protect` is refused, at the
// start and again right before the rename. Every failure throws
// std::system_error.
class ReplacementFile {
 public:
  // Whether the writes keep free space in reserve on the target's
  // filesystem (see SpaceReserve): a download of unknown length does, a file
  // whose content is at hand need not.
  enum class FreeSpace { kAnyAmount, kKeepReserve };
  // How the new file takes the target's name. kOver renames it over the
  // target. kRunningProgram is for the file of the program that runs now,
  // which Windows lets rename but not replace: there the old file is first
  // renamed aside, under a temporary name of this pattern (so that a later
  // run removes it, update::RemoveOldPrograms), and the new one then takes
  // its name; should that fail, the old one is put back. A POSIX system
  // replaces a running program's file like any other, as kOver does.
  enum class Placement { kOver, kRunningProgram };

  explicit ReplacementFile(const PathBeneath& target, FreeSpace free_space = FreeSpace::kAnyAmount,
                           ProtectedFiles protect = {}, Placement placement = Placement::kOver);
  // A replacement whose temporary file is a kept part: the one named with
  // `kept_unique` (kKeptPartUniqueLength hex digits, replacement_name.h),
  // opened as it is when a part of that name is there (size() says how much
  // it holds; writes go on at its end), made otherwise. Unlike a fresh
  // temporary file it stays when the replacement goes uncommitted, so a
  // later run can go on from it, unless it is empty or Discard() was called.
  // A name there that is no regular file is refused (EINVAL). A protected
  // target is refused before its part is opened or made, and again before
  // the part takes its name, as with a fresh temporary file.
  ReplacementFile(const PathBeneath& target, FreeSpace free_space, std::string_view kept_unique,
                  ProtectedFiles protect, Placement placement);
  ~ReplacementFile();

  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  void Write(std::string_view bytes);
  // The bytes the temporary file holds.
  std::int64_t size() const { return size_; }
  // Drops what the temporary file holds beyond its first `length` bytes;
  // the next write goes on from there.
  void TruncateTo(std::int64_t length);
  // A kept part goes when the replacement does, as a fresh one would.
  void Discard() { kept_ = false; }
  // Whether the temporary file stays when the replacement goes uncommitted.
  bool kept() const { return kept_; }
  // Before a content of `bytes` is written with the reserve kept: holds
  // room for it (SpaceReserve::HoldRoom). Does nothing without the reserve.
  void HoldRoom(std::uint64_t bytes);
  void Commit();
  // Commits as Commit() does, but leaves the sync of the directory to
  // `later`: the file holds its new bytes, but its new name may not survive
  // a crash until later.Sync() has returned.
  void Commit(DirectorySyncs& later);

  const std::string& target() const { return target_; }
  std::string temporary_path() const;
  // The temporary file is temporary_name() in directory(), the directory
  // found when the replacement began.
  const Directory& directory() const { return directory_; }
  const std::string& temporary_name() const { return temporary_name_; }

 private:
  std::string target_;  // as text, for messages
  Directory directory_;
  std::string leaf_;
  std::string temporary_name_;
  File file_;
  std::optional<SpaceReserve> reserve_;
  ProtectedFiles protect_;
  Placement placement_ = Placement::kOver;
  bool committed_ = false;
  bool kept_ = false;  // a kept part, left for a later run when not committed
  std::int64_t size_ = 0;

  // Syncs the content and renames the temporary file over the target; the
  // directory is not synced yet.
  void PutInPlace();
#ifdef _WIN32
  // The rename of PutInPlace for Placement::kRunningProgram.
  void PutInPlaceOfRunningProgram(const std::wstring& temporary, const std::wstring& target);
#endif
};

}  // namespace platform
