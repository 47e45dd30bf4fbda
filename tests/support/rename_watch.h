#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace testing_support {

// Watches one directory (through inotify; on Windows through
// ReadDirectoryChangesW) for files renamed into it, so a test can tell how
// many times a file was replaced: an atomic replacement is one rename onto
// the name, whatever it wrote before.
class RenameWatch {
 public:
  explicit RenameWatch(const std::string& directory);
  ~RenameWatch();
  RenameWatch(const RenameWatch&) = delete;
  RenameWatch& operator=(const RenameWatch&) = delete;

  // How many renames onto `name` happened since the watch began. Events are
  // read as they stand, so call it after the step under test returned.
  int RenamesOnto(std::string_view name);

 private:
#ifdef _WIN32
  struct Reading;  // the directory, its pending read and the read's buffer
  std::unique_ptr<Reading> reading_;
#else
  int fd_ = -1;
#endif
  std::map<std::string, int, std::less<>> renames_;  // by the name renamed onto
};

}  // namespace testing_support
