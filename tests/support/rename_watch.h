#pragma once

#include <map>
#include <string>
#include <string_view>

namespace testing_support {

// Watches one directory (through inotify) for files renamed into it, so a
// test can tell how many times a file was replaced: an atomic replacement is
// one rename onto the name, whatever it wrote before.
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
  int fd_ = -1;
  std::map<std::string, int, std::less<>> renames_;  // by the name renamed onto
};

}  // namespace testing_support
