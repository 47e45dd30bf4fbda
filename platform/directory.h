#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Which directory an open handle refers to, whatever path led there: every
// handle of one directory has the same identity, and no other directory has
// it while that one exists.
struct DirectoryIdentity {
  std::uint64_t volume = 0;
  std::uint64_t node = 0;
  auto operator<=>(const DirectoryIdentity&) const = default;
};

// An open directory, closed when it goes. Files are named relative to it, so
// a rename or a symbolic link swapped in above it cannot redirect a later
// step. Move-only; a moved-from or default-made Directory holds none.
class Directory {
 public:
  // The system's handle of the directory, defined by the system's source
  // (directory_posix.h); only platform's own sources look inside.
  struct Native;

  Directory() noexcept;
  explicit Directory(std::unique_ptr<Native> native) noexcept;
  ~Directory();
  Directory(Directory&&) noexcept;
  Directory& operator=(Directory&&) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Opens the directory at path. Throws std::system_error.
  static Directory Open(const std::string& path);

  bool valid() const noexcept { return native_ != nullptr; }
  const Native& native() const noexcept { return *native_; }

  // Throws std::system_error when the system cannot tell.
  DirectoryIdentity Identity() const;

  // Which file the entry `name` directly in the directory is, told apart as
  // directories are (no file shares its identity with another file or
  // directory): the entry itself, a symbolic link or junction not followed,
  // so that a hard link or another spelling of the same entry has the same
  // identity. Nothing when no entry has that name. Throws std::system_error
  // when the system cannot tell.
  std::optional<DirectoryIdentity> IdentityOf(const std::string& name) const;

  // The names of the regular files directly in the directory (a symbolic
  // link is none, whatever it points to) that `wanted` accepts; `wanted`
  // sees every name first, so only those it accepts cost a look at the file.
  // A directory that cannot be read gives what was read of it, maybe
  // nothing. Throws only what `wanted` throws, or std::bad_alloc.
  std::vector<std::string> RegularFiles(const std::function<bool(std::string_view)>& wanted) const;

  // Makes the changes to the directory's entries so far, a rename into it
  // say, durable. On Windows each rename is made durable by itself
  // (MOVEFILE_WRITE_THROUGH), so there is nothing left to do. Throws
  // std::system_error naming `what`.
  void SyncEntries(const std::string& what) const;

  // When the file `name` in the directory last changed, in seconds since
  // 1970-01-01 UTC; nothing when it cannot be told. A link is not followed.
  std::optional<std::int64_t> ModifiedSeconds(const std::string& name) const noexcept;

  // Removes the file `name` from the directory; false when it could not.
  bool RemoveFile(const std::string& name) const noexcept;
  // Windows: asks the system to remove the file `name` when it next starts,
  // for a file that cannot be removed now (the image of a running program);
  // false when that cannot be asked either (only an administrator may). A
  // POSIX system removes a file in use at once, so there is nothing to ask:
  // false.
  bool RemoveFileAtRestart(const std::string& name) const noexcept;

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace platform
