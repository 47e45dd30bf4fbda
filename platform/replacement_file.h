#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path_beneath.h"
#include "platform/space_reserve.h"

namespace platform {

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
// 0666 less the umask. Every failure throws std::system_error.
class ReplacementFile {
 public:
  // Whether the writes keep free space in reserve on the target's
  // filesystem (see SpaceReserve): a download of unknown length does, a file
  // whose content is at hand need not.
  enum class FreeSpace { kAnyAmount, kKeepReserve };

  explicit ReplacementFile(const PathBeneath& target, FreeSpace free_space = FreeSpace::kAnyAmount);
  ~ReplacementFile();

  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  void Write(std::string_view bytes);
  void Commit();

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
  bool committed_ = false;
};

}  // namespace platform
