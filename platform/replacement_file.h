#pragma once

#include <string>
#include <string_view>

#include "platform/scoped_fd.h"

namespace platform {

// Builds the new content of a file beside it and puts it in place in one step,
// so that a reader, a crash or a full disk only ever meets the old file or the
// complete new one. The content goes to a temporary file in the target's own
// directory; Commit() syncs it, renames it over the target and syncs the
// directory. Destroying an uncommitted ReplacementFile removes the temporary
// file, so no failure path leaves one behind.
//
// The new file keeps the permission bits of the file it replaces; a file that
// did not exist gets 0666 less the umask. Every failure throws
// std::system_error.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::string target);
  ~ReplacementFile();

  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  void Write(std::string_view bytes);
  void Commit();

  const std::string& target() const { return target_; }
  const std::string& temporary_path() const { return temporary_path_; }

 private:
  std::string target_;
  std::string temporary_path_;
  ScopedFd fd_;
  bool committed_ = false;
};

}  // namespace platform
